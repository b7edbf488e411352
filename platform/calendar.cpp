/*
 * Converts between dates and day counts by moving to years that start on 1 March and splitting off
 * whole eras, so that the rest is unsigned arithmetic on a non-negative remainder. DaysFromCivil
 * and CivilFromDays undo each other, and CivilFromMs splits off the time of day before it hands
 * the day count to CivilFromDays. Nothing here keeps state.
 */
#include "platform/calendar.h"

namespace platform {
namespace {

// The calendar repeats every 400 years ("eras") of 146097 days. Counting
// from 0000-03-01 puts the leap day at the end of each year; 719468 is the
// number of days from there to 1970-01-01.
constexpr std::int64_t kDaysPerEra = 146097;
constexpr std::int64_t kDaysFromEraStartToEpoch = 719468;

}  // namespace

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table is read: month 0 would wrap to a huge index.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so a negative y is lowered first: y = -1 gives era -1 and
  // year_of_era 399, not era 0 and a negative year.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(y - era * 400);
  const unsigned month_from_march = month > 2 ? month - 3 : month + 9;
  // (153 * m + 2) / 5 counts the days before month m from March: 0, 31 and 61 for March, April and
  // May.
  const unsigned day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPerEra + static_cast<std::int64_t>(day_of_era) - kDaysFromEraStartToEpoch;
}

CivilDate CivilFromDays(std::int64_t days) {
  const std::int64_t z = days + kDaysFromEraStartToEpoch;
  const std::int64_t era = (z >= 0 ? z : z - (kDaysPerEra - 1)) / kDaysPerEra;
  const unsigned day_of_era = static_cast<unsigned>(z - era * kDaysPerEra);
  // Takes the leap days out before dividing by 365. The last term matters only on an era's final
  // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of DaysFromCivil: day 30 gives 152 / 153 = 0 (March), day 31 gives
  // 157 / 153 = 1 (April).
  const unsigned month_from_march = (5 * day_of_year + 2) / 153;
  CivilDate date;
  date.day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  date.month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  date.year = static_cast<std::int64_t>(year_of_era) + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

CivilTime CivilFromMs(std::int64_t ms) {
  constexpr std::int64_t kMsPerDay = 86400000;
  std::int64_t days = ms / kMsPerDay;
  std::int64_t in_day = ms % kMsPerDay;
  // The remainder takes the sign of ms: -1 gives day 0 and -1, corrected to day -1 and 86399999.
  if (in_day < 0) {
    in_day += kMsPerDay;
    --days;
  }
  CivilTime time;
  time.date = CivilFromDays(days);
  time.days = days;
  time.hour = static_cast<unsigned>(in_day / 3600000);
  time.minute = static_cast<unsigned>(in_day / 60000 % 60);
  time.second = static_cast<unsigned>(in_day / 1000 % 60);
  time.milli = static_cast<unsigned>(in_day % 1000);
  return time;
}

}  // namespace platform
