// libFuzzer harness for the number texts and SplitText (ade/text_utilities.h).
//
// Properties, whatever the input:
//  - TextToInt agrees with a plain digit-by-digit reading (white space, one
//    sign, decimal digits, 0 when there are none or the value leaves 32 bits);
//  - TextToReal never gives an infinity or a NaN;
//  - both readers stop at the first character that cannot continue a number,
//    so appending one changes nothing;
//  - every 32-bit integer survives IntToText and TextToInt; an unsigned value
//    survives UnsignedToText and TextToInt when it fits in int32 and reads as
//    0 otherwise; every finite float survives RealToText and TextToReal to
//    six significant digits;
//  - SplitText gives one piece more than there are delimiters, none of them
//    holding the delimiter, and joining them with it gives the text back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ade/text_utilities.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "text_utilities_fuzz: %s (text \"%s\")\n", what, text.c_str());
  std::abort();
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::int32_t ModelTextToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return 0;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return 0;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

template <typename T>
T FromBytes(const std::uint8_t* data, std::size_t size) {
  T value{};
  std::memcpy(&value, data, size < sizeof value ? size : sizeof value);
  return value;
}

void CheckReaders(const std::string& text) {
  const std::int32_t integer = ADE::TextToInt(text);
  if (integer != ModelTextToInt(text)) Fail("TextToInt differs from the plain reading", text);
  const float real = ADE::TextToReal(text);
  if (!std::isfinite(real)) Fail("TextToReal gave an infinity or NaN", text);
  const std::string longer = text + "x";
  if (ADE::TextToInt(longer) != integer) Fail("TextToInt read past the number", text);
  const float real_longer = ADE::TextToReal(longer);
  if (real_longer != real || std::signbit(real_longer) != std::signbit(real)) {
    Fail("TextToReal read past the number", text);
  }
}

void CheckRoundTrips(const std::uint8_t* data, std::size_t size) {
  const auto integer = FromBytes<std::int32_t>(data, size);
  if (ADE::TextToInt(ADE::IntToText(integer)) != integer) {
    Fail("integer did not read back", ADE::IntToText(integer));
  }
  const auto natural = FromBytes<std::uint32_t>(data, size);
  const std::int32_t expected = natural <= 2147483647u ? static_cast<std::int32_t>(natural) : 0;
  if (ADE::TextToInt(ADE::UnsignedToText(natural)) != expected) {
    Fail("unsigned value read back wrongly", ADE::UnsignedToText(natural));
  }
  const auto real = FromBytes<float>(data, size);
  if (std::isfinite(real)) {
    const float back = ADE::TextToReal(ADE::RealToText(real));
    if (std::fabs(back - real) > 1e-5f * std::fabs(real)) {
      Fail("real did not read back to six digits", ADE::RealToText(real));
    }
  }
}

void CheckSplit(const std::string& text, char delimiter) {
  const std::vector<std::string> pieces = ADE::SplitText(text, delimiter);
  std::size_t delimiters = 0;
  for (char c : text) delimiters += c == delimiter ? 1 : 0;
  if (pieces.size() != delimiters + 1) Fail("wrong number of pieces", text);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].find(delimiter) != std::string::npos) Fail("a piece holds the delimiter", text);
    if (i > 0) joined += delimiter;
    joined += pieces[i];
  }
  if (joined != text) Fail("joined pieces differ from the text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A string of exactly `size` bytes: AddressSanitizer sees a read past it.
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckReaders(text);
  CheckRoundTrips(data, size);
  if (size > 0) CheckSplit(text.substr(1), text[0]);
  return 0;
}
