/*
 * Turns the texts of one display entry into numbers and decides whether the entry counts. The
 * three texts are read independently, so a bad one leaves the other values filled in, and the
 * range checks come last. Both readers accept the whole text or nothing.
 */
#include "server/store/display_values.h"

#include <cmath>
#include <cstdlib>

namespace AdServer {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips the digits from `*at`; how many there were.
std::size_t SkipDigits(const std::string& text, std::size_t* at) {
  const std::size_t from = *at;
  while (*at < text.size() && IsDigit(text[*at])) ++*at;
  return *at - from;
}

}  // namespace

std::optional<std::uint32_t> ReadDisplayTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit: value is at most 4294967295 before the next one, so the
    // multiplication cannot overflow 64 bits however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<double> ReadFiniteReal(const std::string& text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = SkipDigits(text, &at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += SkipDigits(text, &at);
  }
  // The count covers both sides of the point: "5." and ".5" pass, while "." and "e5" end here.
  if (digits == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (SkipDigits(text, &at) == 0) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The grammar above is a subset of strtod's in the "C" locale, which the
  // server keeps.
  const double value = std::strtod(text.c_str(), nullptr);
  // "1e999" fits the grammar, but strtod returns infinity for it.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

DisplayValues ReadDisplayValues(const std::string& fraction, const std::string& size_ratio,
                                const std::string& display_time) {
  DisplayValues values;
  values.display_ms = ReadDisplayTime(display_time);
  values.fraction = ReadFiniteReal(fraction);
  values.size_ratio = ReadFiniteReal(size_ratio);
  values.valid = values.display_ms.has_value() && values.fraction.has_value() &&
                 *values.fraction >= 0 && *values.fraction <= 1 && values.size_ratio.has_value() &&
                 *values.size_ratio >= 0;
  return values;
}

}  // namespace AdServer
