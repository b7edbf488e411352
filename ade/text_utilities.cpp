#include "ade/text_utilities.h"

#include <charconv>
#include <system_error>

namespace ADE {

namespace {

// The white space of the classic locale, without consulting any locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and one optional sign; `negative` tells which sign it was.
// std::from_chars accepts neither a leading "+" nor white space.
const char* SkipSpaceAndSign(const char* p, const char* end, bool* negative) {
  while (p != end && IsSpace(*p)) ++p;
  *negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    *negative = *p == '-';
    ++p;
  }
  return p;
}

}  // namespace

std::string IntToText(std::int32_t value) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

std::string UnsignedToText(std::uint32_t value) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

std::string RealToText(float value) {
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                                    std::chars_format::general, 6);
  if (result.ec != std::errc()) return "0";
  return std::string(digits, result.ptr);
}

std::int32_t TextToInt(const std::string& text) {
  const char* end = text.data() + text.size();
  bool negative = false;
  const char* p = SkipSpaceAndSign(text.data(), end, &negative);
  // Parsed as a wider unsigned magnitude so that -2147483648 fits.
  std::uint64_t magnitude = 0;
  const auto result = std::from_chars(p, end, magnitude);
  if (result.ec != std::errc()) return 0;
  if (negative) {
    if (magnitude > 2147483648ull) return 0;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > 2147483647ull) return 0;
  return static_cast<std::int32_t>(magnitude);
}

float TextToReal(const std::string& text) {
  const char* end = text.data() + text.size();
  bool negative = false;
  const char* p = SkipSpaceAndSign(text.data(), end, &negative);
  // from_chars would also take "inf" and "nan"; only a decimal number counts.
  const bool starts_number =
      p != end && (IsDigit(*p) || (*p == '.' && p + 1 != end && IsDigit(p[1])));
  if (!starts_number) return 0.0f;
  float value = 0.0f;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec != std::errc()) return 0.0f;
  return negative ? -value : value;
}

std::vector<std::string> SplitText(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type found = text.find(delimiter, start);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

}  // namespace ADE
