#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace platform {

std::uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), so that no
// thread-unsafe gmtime is needed.
void CivilFromDays(std::int64_t z, int* year, unsigned* month, unsigned* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400) + (*month <= 2 ? 1 : 0);
}

}  // namespace

SystemTime CurrentSystemTime() {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::int64_t days = now / 86400000;
  std::int64_t ms_of_day = now % 86400000;
  if (ms_of_day < 0) {
    ms_of_day += 86400000;
    --days;
  }
  int year;
  unsigned month;
  unsigned day;
  CivilFromDays(days, &year, &month, &day);
  SystemTime t{};
  t.wYear = static_cast<std::uint16_t>(year);
  t.wMonth = static_cast<std::uint16_t>(month);
  t.wDay = static_cast<std::uint16_t>(day);
  t.wDayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.wHour = static_cast<std::uint16_t>(ms_of_day / 3600000);
  t.wMinute = static_cast<std::uint16_t>(ms_of_day / 60000 % 60);
  t.wSecond = static_cast<std::uint16_t>(ms_of_day / 1000 % 60);
  t.wMilliseconds = static_cast<std::uint16_t>(ms_of_day % 1000);
  return t;
}

}  // namespace platform
