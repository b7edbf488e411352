/*
 * Reads the system clock once and builds both the text and the millisecond count from that
 * reading, so the two cannot disagree.
 */
#include "server/store/time_stamp.h"

#include <cstdio>

#include "platform/calendar.h"
#include "platform/clock.h"

namespace AdServer {

TimeStamp TimeStampNow() {
  const platform::SystemTime t = platform::CurrentSystemTime();
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  const std::int64_t days = platform::DaysFromCivil(t.wYear, t.wMonth, t.wDay);
  TimeStamp stamp;
  stamp.text = text;
  // One day and 00:01:02.003 after the start of 1970 gives (24 * 60 + 1) * 60000 + 2000 + 3 =
  // 86462003.
  stamp.ms = ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + std::int64_t{t.wSecond} * 1000 +
             t.wMilliseconds;
  return stamp;
}

}  // namespace AdServer
