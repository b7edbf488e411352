// AdServer::DisplayValues: the numbers of one display report entry, read
// from the texts the client sent, and whether the entry may count in the
// summaries.
//
// The message format writes the display time as an unsigned 32-bit count of
// milliseconds and the fraction and size ratio as decimal reals. An entry is
// valid when its display time is such a count (decimal digits only, at most
// 4294967295), its fraction a finite number in [0, 1] and its size ratio a
// finite number of at least 0 (a banner may be shown larger than its place).
// An entry that is not is still recorded, with its texts as they came, but
// left out of the summaries.
//
// Thread safety: stateless.
#ifndef QUIBEX_SERVER_STORE_DISPLAY_VALUES_H_
#define QUIBEX_SERVER_STORE_DISPLAY_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "ade/message.h"

namespace AdServer {

struct DisplayValues {
  std::optional<std::uint32_t> display_ms;  // empty: the text is no such count
  std::optional<double> fraction;           // empty: the text is no finite number
  std::optional<double> size_ratio;         // likewise
  bool valid = false;
};

DisplayValues ReadDisplayValues(const std::string& fraction, const std::string& size_ratio,
                                const std::string& display_time);
inline DisplayValues ReadDisplayValues(const ADE::DisplayReport& entry) {
  return ReadDisplayValues(entry.averageFraction, entry.averageSizeRatio, entry.displayTime);
}

// Decimal digits only, at most 4294967295. Empty otherwise.
std::optional<std::uint32_t> ReadDisplayTime(const std::string& text);
// A decimal real: an optional sign, digits with an optional "." and
// fraction (at least one digit), an optional exponent; nothing else, and a
// finite value. Empty otherwise ("inf", "nan", hexadecimal, "1e999", " 1").
std::optional<double> ReadFiniteReal(const std::string& text);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_DISPLAY_VALUES_H_
