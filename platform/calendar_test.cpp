#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

std::string Text(const CivilDate& date) {
  return std::to_string(date.year) + "-" + std::to_string(date.month) + "-" +
         std::to_string(date.day);
}

struct DayCase {
  std::int64_t year;
  unsigned month;
  unsigned day;
  std::int64_t days;  // since 1970-01-01
};

// Counts from an independent source; the far ones from 2000-01-01 (10957)
// and the 146097 days of every 400 years.
const DayCase kDays[] = {
    {1970, 1, 1, 0},
    {1969, 12, 31, -1},
    {2000, 2, 29, 11016},  // a century that 400 divides is a leap year
    {2000, 3, 1, 11017},
    {1900, 2, 28, -25509},  // one that 400 does not divide is not
    {1900, 3, 1, -25508},
    {2100, 2, 28, 47540},
    {2100, 3, 1, 47541},
    {2024, 2, 29, 19782},
    {1600, 2, 29, -135081},
    {2038, 1, 19, 24855},  // past 31 bits of seconds
    {1, 1, 1, -719162},
    {9999, 12, 31, 2932896},
    {0, 1, 1, -719528},  // year 0 is a leap year: 60 days before its 1 March
    {1000000, 1, 1, 10957 + 2495 * 146097LL},
    {-1000000, 1, 1, 10957 - 2505 * 146097LL},
};

TEST(CalendarTest, DaysFromCivilAndBackMatchKnownCounts) {
  for (const DayCase& c : kDays) {
    const CivilDate date{c.year, c.month, c.day};
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << Text(date);
    EXPECT_EQ(Text(CivilFromDays(c.days)), Text(date)) << c.days;
  }
}

// Every day from before year 1 to past 9999 is the day after the one before
// it: a wrong month length, leap rule or era boundary breaks the chain.
TEST(CalendarTest, ConsecutiveDaysAreConsecutiveDates) {
  CivilDate previous = CivilFromDays(-720000);
  for (std::int64_t days = -719999; days <= 2933000; ++days) {
    const CivilDate date = CivilFromDays(days);
    CivilDate expected = previous;
    if (++expected.day > DaysInMonth(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
    if (date.year != expected.year || date.month != expected.month || date.day != expected.day) {
      FAIL() << days << ": " << Text(date) << " after " << Text(previous);
    }
    if (DaysFromCivil(date.year, date.month, date.day) != days) FAIL() << "back from " << days;
    previous = date;
  }
}

TEST(CalendarTest, LeapYearsFollowTheCenturyRules) {
  const struct {
    std::int64_t year;
    bool leap;
  } kYears[] = {{2024, true},  {2023, false}, {1900, false}, {2000, true},
                {2100, false}, {2400, true},  {0, true},     {-4, true},
                {-1, false},   {-100, false}, {-400, true}};
  for (const auto& c : kYears) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
}

TEST(CalendarTest, DaysInMonthKnowsFebruaryAndRefusesOtherMonths) {
  EXPECT_EQ(DaysInMonth(2023, 2), 28u);
  EXPECT_EQ(DaysInMonth(2024, 2), 29u);
  EXPECT_EQ(DaysInMonth(1900, 2), 28u);
  EXPECT_EQ(DaysInMonth(2023, 1), 31u);
  EXPECT_EQ(DaysInMonth(2023, 4), 30u);
  EXPECT_EQ(DaysInMonth(2023, 12), 31u);
  EXPECT_EQ(DaysInMonth(2023, 0), 0u);
  EXPECT_EQ(DaysInMonth(2023, 13), 0u);
}

// Before 1970 the day is the one before and the time of day still counts
// forward from its midnight, so no part comes out negative.
TEST(CalendarTest, CivilFromMsSplitsAMomentIntoItsDateAndTimeOfDay) {
  const struct {
    std::int64_t ms;
    std::int64_t year;
    unsigned month, day, hour, minute, second, milli;
    std::int64_t days;
  } kMoments[] = {
      {0, 1970, 1, 1, 0, 0, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59, 999, -1},
      {-86400000, 1969, 12, 31, 0, 0, 0, 0, -1},
      {86399999, 1970, 1, 1, 23, 59, 59, 999, 0},
      {951782400000 + 3723004, 2000, 2, 29, 1, 2, 3, 4, 11016},
  };
  for (const auto& c : kMoments) {
    const CivilTime t = CivilFromMs(c.ms);
    EXPECT_EQ(t.date.year, c.year) << c.ms;
    EXPECT_EQ(t.date.month, c.month) << c.ms;
    EXPECT_EQ(t.date.day, c.day) << c.ms;
    EXPECT_EQ(t.days, c.days) << c.ms;
    EXPECT_EQ(t.hour, c.hour) << c.ms;
    EXPECT_EQ(t.minute, c.minute) << c.ms;
    EXPECT_EQ(t.second, c.second) << c.ms;
    EXPECT_EQ(t.milli, c.milli) << c.ms;
  }
}

}  // namespace
}  // namespace platform
