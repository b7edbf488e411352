/*
 * Turns the steady clock into wrapping ticks and the system clock into UTC fields, by splitting it
 * into days and milliseconds of the day.
 */
#include "platform/clock.h"

#include <chrono>

#include "platform/calendar.h"

namespace platform {

std::uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

SystemTime CurrentSystemTime() {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::int64_t days = now / 86400000;
  std::int64_t ms_of_day = now % 86400000;
  // Division truncates toward zero: -1 ms gives day 0, rest -1, corrected to day -1, rest
  // 86399999.
  if (ms_of_day < 0) {
    ms_of_day += 86400000;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  SystemTime t{};
  t.wYear = static_cast<std::uint16_t>(date.year);
  t.wMonth = static_cast<std::uint16_t>(date.month);
  t.wDay = static_cast<std::uint16_t>(date.day);
  // Adding 11 (Thursday's 4 plus 7) keeps the sum positive: day -1 gives 10 % 7 = 3, Wednesday.
  t.wDayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.wHour = static_cast<std::uint16_t>(ms_of_day / 3600000);
  t.wMinute = static_cast<std::uint16_t>(ms_of_day / 60000 % 60);
  t.wSecond = static_cast<std::uint16_t>(ms_of_day / 1000 % 60);
  t.wMilliseconds = static_cast<std::uint16_t>(ms_of_day % 1000);
  return t;
}

}  // namespace platform
