/*
 * Checks both written forms and the day-first reader. MakeTime builds the inputs for writing, and
 * ExpectFields compares every field of a parsed time. The cases also pin down the lenient
 * behaviour: shared compact texts, missing pieces, extra pieces and dates that no calendar has.
 */
#include "ade/time_text.h"

#include <gtest/gtest.h>

namespace ADE {
namespace {

platform::SystemTime MakeTime(int year, int month, int day, int hour, int minute, int second,
                              int ms) {
  platform::SystemTime t{};
  t.wYear = static_cast<std::uint16_t>(year);
  t.wMonth = static_cast<std::uint16_t>(month);
  t.wDay = static_cast<std::uint16_t>(day);
  t.wHour = static_cast<std::uint16_t>(hour);
  t.wMinute = static_cast<std::uint16_t>(minute);
  t.wSecond = static_cast<std::uint16_t>(second);
  t.wMilliseconds = static_cast<std::uint16_t>(ms);
  t.wDayOfWeek = 4;  // never written
  return t;
}

// Takes no day of week or milliseconds: the reader never sets them, so each call expects both to
// be 0.
void ExpectFields(const platform::SystemTime& t, int year, int month, int day, int hour, int minute,
                  int second) {
  EXPECT_EQ(t.wYear, year);
  EXPECT_EQ(t.wMonth, month);
  EXPECT_EQ(t.wDay, day);
  EXPECT_EQ(t.wHour, hour);
  EXPECT_EQ(t.wMinute, minute);
  EXPECT_EQ(t.wSecond, second);
  EXPECT_EQ(t.wDayOfWeek, 0);
  EXPECT_EQ(t.wMilliseconds, 0);
}

TEST(TimeTextTest, FormatsUnpaddedDottedAndCompactForms) {
  const platform::SystemTime t = MakeTime(2009, 3, 5, 7, 4, 9, 123);
  EXPECT_EQ(FormatTimeDotted(t), "2009.3.5 7:4:9");
  EXPECT_EQ(FormatTimeCompact(t), "200935749123");
  EXPECT_EQ(FormatTimeDotted(MakeTime(2010, 12, 31, 23, 59, 58, 999)), "2010.12.31 23:59:58");
}

TEST(TimeTextTest, CompactFormEndsInZeroForZeroMilliseconds) {
  EXPECT_EQ(FormatTimeCompact(MakeTime(2009, 3, 5, 7, 4, 9, 0)), "2009357490");
}

// Month 1 with day 11 and month 11 with day 1 both run together as "111", so both times give
// "20091111234".
TEST(TimeTextTest, DifferentTimesCanShareCompactForm) {
  EXPECT_EQ(FormatTimeCompact(MakeTime(2009, 1, 11, 1, 2, 3, 4)),
            FormatTimeCompact(MakeTime(2009, 11, 1, 1, 2, 3, 4)));
}

TEST(ParseTimeDayFirstTest, ReadsDateAndTime) {
  ExpectFields(ParseTimeDayFirst("31.12.2009 23:59:59"), 2009, 12, 31, 23, 59, 59);
  ExpectFields(ParseTimeDayFirst("05.03.2009 07:04:09"), 2009, 3, 5, 7, 4, 9);
}

TEST(ParseTimeDayFirstTest, LeavesMissingPartsZero) {
  ExpectFields(ParseTimeDayFirst("31.12.2009"), 2009, 12, 31, 0, 0, 0);
  ExpectFields(ParseTimeDayFirst(""), 0, 0, 0, 0, 0, 0);
  ExpectFields(ParseTimeDayFirst("31.12"), 0, 12, 31, 0, 0, 0);
  ExpectFields(ParseTimeDayFirst("garbage"), 0, 0, 0, 0, 0, 0);
  // The leading space makes the date part empty, so its fields are 0 while the clock is still read
  // from the second part.
  ExpectFields(ParseTimeDayFirst(" 10:20:30"), 0, 0, 0, 10, 20, 30);
}

// The fourth date piece, the fourth clock piece and the third space-separated part are never
// looked at. 65539 is 65536 + 3, so the year keeps 3.
TEST(ParseTimeDayFirstTest, IgnoresExtraPiecesAndKeepsLow16Bits) {
  ExpectFields(ParseTimeDayFirst("1.2.2003.9 4:5:6:7 extra"), 2003, 2, 1, 4, 5, 6);
  ExpectFields(ParseTimeDayFirst("1.2.65539 0:0:0"), 3, 2, 1, 0, 0, 0);
  // Not checked against the calendar.
  ExpectFields(ParseTimeDayFirst("99.99.2009 99:99:99"), 2009, 99, 99, 99, 99, 99);
}

}  // namespace
}  // namespace ADE
