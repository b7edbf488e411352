/*
 * Reads the steady clock for ticks and the system clock for calendar time, which CivilFromMs
 * splits into fields that are then narrowed to 16 bits. The weekday comes from the day count:
 * adding 11 keeps the sum positive before 1970, so day 0 gives 4 and day -1 gives 3.
 */
#include "platform/clock.h"

#include <chrono>

#include "platform/calendar.h"

namespace platform {

std::uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Keeps the low 32 bits; unsigned subtraction stays right across a wrap: 5 - 4294967291 is 10.
  return static_cast<std::uint32_t>(ms.count());
}

SystemTime CurrentSystemTime() {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const CivilTime civil = CivilFromMs(now);
  SystemTime t{};
  t.wYear = static_cast<std::uint16_t>(civil.date.year);
  t.wMonth = static_cast<std::uint16_t>(civil.date.month);
  t.wDay = static_cast<std::uint16_t>(civil.date.day);
  // 1970-01-01 was a Thursday.
  t.wDayOfWeek = static_cast<std::uint16_t>(((civil.days % 7) + 11) % 7);
  t.wHour = static_cast<std::uint16_t>(civil.hour);
  t.wMinute = static_cast<std::uint16_t>(civil.minute);
  t.wSecond = static_cast<std::uint16_t>(civil.second);
  t.wMilliseconds = static_cast<std::uint16_t>(civil.milli);
  return t;
}

}  // namespace platform
