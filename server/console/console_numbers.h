// Numbers as the console's page shows them to people: rounded to three
// significant digits, with a unit that is chosen by one rule everywhere, so
// that the headline, the tables and the charts agree. The JSON and CSV
// answers keep the exact values (NumberText in console_text.h).
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_NUMBERS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_NUMBERS_H_

#include <cstdint>
#include <string>

namespace AdServer {

// `value` to three significant digits, without an exponent and without
// trailing zeros: "0.753", "12.5", "125", "12,300"; "0" for zero and for a
// value that is not finite.
std::string SignificantText(double value);

// A count: exact below 1000 ("999"), then "12.3 k", "4.56 M", "7.89 bn".
std::string CountText(std::int64_t count);

// A unit of display time: its name and its length in milliseconds.
struct DurationUnit {
  const char* name;  // "ms", "s", "min", "h", "d"
  std::int64_t ms;
};

// The unit a display time of `ms` is shown in: ms below a second, s below a
// minute, min below an hour, h below 48 hours, d from there on. A value that
// rounds up to the next unit's size is shown in that unit.
DurationUnit UnitFor(std::int64_t ms);

// A display time: "850 ms", "12.5 s", "3.2 min", "4.1 h", "3.5 d".
std::string DurationText(std::int64_t ms);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_NUMBERS_H_
