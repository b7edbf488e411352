// libFuzzer harness for the engine's date-time texts (ade/time_text.h).
//
// Properties, whatever the input:
//  - ParseTimeDayFirst never crashes or reads past the text, leaves the day
//    of week and the milliseconds 0, and is a fixed point after one round:
//    writing the fields it read as a day-first text and reading that again
//    gives the same fields;
//  - any calendar time whose day of week and milliseconds are 0 survives
//    being written as a day-first text and read back (every field is 16
//    bits, which the reader keeps);
//  - the dotted and compact forms of any time are made of digits and their
//    separators only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ade/text_utilities.h"
#include "ade/time_text.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "time_text_fuzz: %s (text \"%s\")\n", what, text.c_str());
  std::abort();
}

bool Same(const platform::SystemTime& a, const platform::SystemTime& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek &&
         a.wDay == b.wDay && a.wHour == b.wHour && a.wMinute == b.wMinute &&
         a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

std::string DayFirstText(const platform::SystemTime& t) {
  return ADE::UnsignedToText(t.wDay) + "." + ADE::UnsignedToText(t.wMonth) + "." +
         ADE::UnsignedToText(t.wYear) + " " + ADE::UnsignedToText(t.wHour) + ":" +
         ADE::UnsignedToText(t.wMinute) + ":" + ADE::UnsignedToText(t.wSecond);
}

void CheckOnly(const std::string& text, const char* allowed, const char* what) {
  if (text.empty() || text.find_first_not_of(allowed) != std::string::npos) Fail(what, text);
}

// The first 16 bytes as the eight fields of a calendar time (zeros if short).
platform::SystemTime TimeFromBytes(const std::uint8_t* data, std::size_t size) {
  std::uint16_t fields[8] = {};
  std::memcpy(fields, data, size < sizeof fields ? size : sizeof fields);
  platform::SystemTime t{};
  t.wYear = fields[0];
  t.wMonth = fields[1];
  t.wDayOfWeek = fields[2];
  t.wDay = fields[3];
  t.wHour = fields[4];
  t.wMinute = fields[5];
  t.wSecond = fields[6];
  t.wMilliseconds = fields[7];
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A string of exactly `size` bytes: AddressSanitizer sees a read past it.
  const std::string text(reinterpret_cast<const char*>(data), size);

  const platform::SystemTime parsed = ADE::ParseTimeDayFirst(text);
  if (parsed.wDayOfWeek != 0 || parsed.wMilliseconds != 0) {
    Fail("day of week or milliseconds set", text);
  }
  const std::string written = DayFirstText(parsed);
  if (!Same(ADE::ParseTimeDayFirst(written), parsed)) Fail("reading is not a fixed point", text);

  platform::SystemTime any = TimeFromBytes(data, size);
  CheckOnly(ADE::FormatTimeDotted(any), "0123456789.: ", "dotted form has other characters");
  CheckOnly(ADE::FormatTimeCompact(any), "0123456789", "compact form has other characters");
  any.wDayOfWeek = 0;
  any.wMilliseconds = 0;
  if (!Same(ADE::ParseTimeDayFirst(DayFirstText(any)), any)) {
    Fail("a written time did not read back", DayFirstText(any));
  }
  return 0;
}
