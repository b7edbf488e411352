// Day arithmetic of the proleptic Gregorian calendar (the Gregorian rules
// carried back before 1582, with a year 0 and negative years), so that no
// caller needs the thread-unsafe gmtime or timegm.
//
// Thread safety: pure functions; callable from any thread.
#ifndef QUIBEX_PLATFORM_CALENDAR_H_
#define QUIBEX_PLATFORM_CALENDAR_H_

#include <cstdint>

namespace platform {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to the days of the month
};

// Every fourth year, except the centuries that 400 does not divide.
bool IsLeapYear(std::int64_t year);

// 28 to 31 for a month from 1 to 12; 0 for any other month.
unsigned DaysInMonth(std::int64_t year, unsigned month);

// Days since 1970-01-01 (negative before it) of a valid date. Exact for years
// from -10^11 to 10^11; the caller checks the month and day first.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);

// The date `days` after 1970-01-01 (before it when negative), for days within
// the years above: the inverse of DaysFromCivil.
CivilDate CivilFromDays(std::int64_t days);

// A moment as a date and a time of day, UTC.
struct CivilTime {
  CivilDate date;
  std::int64_t days;  // since 1970-01-01, as for CivilFromDays
  unsigned hour;      // 0 to 23
  unsigned minute;    // 0 to 59
  unsigned second;    // 0 to 59
  unsigned milli;     // 0 to 999
};

// The moment `ms` milliseconds after 1970-01-01 00:00 UTC (before it when
// negative: the time of day still counts forward from its midnight).
CivilTime CivilFromMs(std::int64_t ms);

}  // namespace platform

#endif  // QUIBEX_PLATFORM_CALENDAR_H_
