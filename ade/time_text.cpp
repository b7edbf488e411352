/*
 * Writes and reads date-time texts on top of the conversions and SplitText of text_utilities, so
 * number handling and locale independence come from there.
 */
#include "ade/time_text.h"

#include <cstdint>
#include <vector>

#include "ade/text_utilities.h"

namespace ADE {

namespace {

// A missing piece and an unreadable one both give 0, which is why callers need no size checks. The
// cast wraps modulo 65536: "65539" becomes 3 and "-1" becomes 65535.
std::uint16_t Field(const std::vector<std::string>& pieces, std::size_t index) {
  if (index >= pieces.size()) return 0;
  return static_cast<std::uint16_t>(TextToInt(pieces[index]));
}

}  // namespace

std::string FormatTimeDotted(const platform::SystemTime& time) {
  return IntToText(time.wYear) + "." + IntToText(time.wMonth) + "." + IntToText(time.wDay) + " " +
         IntToText(time.wHour) + ":" + IntToText(time.wMinute) + ":" + IntToText(time.wSecond);
}

std::string FormatTimeCompact(const platform::SystemTime& time) {
  return IntToText(time.wYear) + IntToText(time.wMonth) + IntToText(time.wDay) +
         IntToText(time.wHour) + IntToText(time.wMinute) + IntToText(time.wSecond) +
         IntToText(time.wMilliseconds);
}

platform::SystemTime ParseTimeDayFirst(const std::string& text) {
  platform::SystemTime time{};
  const std::vector<std::string> parts = SplitText(text, ' ');
  // SplitText always gives at least one piece; an empty one reads as zeros.
  const std::vector<std::string> date = SplitText(parts[0], '.');
  time.wDay = Field(date, 0);
  time.wMonth = Field(date, 1);
  time.wYear = Field(date, 2);
  // Without a space there is one part and the clock fields keep the zeros from the initialization
  // above.
  if (parts.size() > 1) {
    const std::vector<std::string> clock = SplitText(parts[1], ':');
    time.wHour = Field(clock, 0);
    time.wMinute = Field(clock, 1);
    time.wSecond = Field(clock, 2);
  }
  return time;
}

}  // namespace ADE
