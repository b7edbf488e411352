// The engine's three date-time texts, on platform::SystemTime:
//  - dotted form, written for report times:  "2009.3.5 7:4:9"
//  - compact form, written for report ids:   "200935749123" (with milliseconds)
//  - day-first form, read from banner items: "05.03.2009 07:04:09"
// Fields are unpadded in what is written, so different times may share one
// compact form (11 January 1:02:03.4 and 1 November 1:02:03.4).
//
// Thread safety: every function is stateless and may run on any thread.
#ifndef QUIBEX_ADE_TIME_TEXT_H_
#define QUIBEX_ADE_TIME_TEXT_H_

#include <string>

#include "platform/system_time.h"

namespace ADE {

// year "." month "." day " " hour ":" minute ":" second. Milliseconds and the
// day of week are not written.
std::string FormatTimeDotted(const platform::SystemTime& time);

// Year, month, day, hour, minute, second and milliseconds run together.
std::string FormatTimeCompact(const platform::SystemTime& time);

// day "." month "." year, a space, hour ":" minute ":" second; leading zeros
// allowed. Never fails: a missing or unreadable piece leaves its field 0, and
// nothing checks that the fields form a real date. wDayOfWeek and
// wMilliseconds are always 0. Each number keeps its low 16 bits.
platform::SystemTime ParseTimeDayFirst(const std::string& text);

}  // namespace ADE

#endif  // QUIBEX_ADE_TIME_TEXT_H_
