/*
 * Checks the zone-file parser and the time resolver against a fixed clock, so that relative times
 * have exact expected results. Two parameterized suites hold the accepted and refused time forms
 * and the faults with their messages. The sample zone file is the exception: it is read with the
 * real clock, because the point there is that its items are valid on the day the test runs.
 */
#include "server/core/zone_file.h"

#include <gtest/gtest.h>

#include <string>

#include "ade/time_text.h"
#include "platform/clock.h"

namespace AdServer {
namespace {

// Noon on a leap day, chosen so that day arithmetic has to cross 29 February. The braces zero the
// fields not set here.
platform::SystemTime Noon29February2024() {
  platform::SystemTime t{};
  t.wYear = 2024;
  t.wMonth = 2;
  t.wDay = 29;
  t.wHour = 12;
  return t;
}

// The text mixes layouts on purpose: comments, a blank line, an "=" without spaces, a "\r\n"
// ending and an indented key. MAIN's two sections are separated by one for OTHER, which shows that
// items are grouped by zone and keep their order within it.
TEST(ZoneFileTest, ReadsBannersIntoTheirZonesInFileOrder) {
  const std::string text =
      "# comment\n"
      "; another\n"
      "[banner]\n"
      "zone = MAIN\n"
      "place = P1\n"
      "content = one.gif\n"
      "min_fraction = 0.5\n"
      "min_size_ratio=0.25\r\n"
      "start = 01.02.2009 03:04:05\n"
      "end = +1d\n"
      "text3 = three\n"
      "\n"
      "[banner]\n"
      "  zone = OTHER  \n"
      "place = P2\n"
      "content = two.gif\n"
      "[banner]\n"
      "zone = MAIN\n"
      "place = P3\n"
      "content = three.gif\n"
      "text7 = seven\n";
  ZoneTable zones;
  std::string error;
  ASSERT_TRUE(ParseZoneFile(text, Noon29February2024(), &zones, &error)) << error;
  ASSERT_EQ(zones.size(), 2u);
  ASSERT_EQ(zones["MAIN"].size(), 2u);
  // The reference stays valid while zones["OTHER"] is looked up below, since map lookups do not
  // move existing elements.
  const ADE::BannerItem& first = zones["MAIN"][0];
  EXPECT_EQ(first.placeId, "P1");
  EXPECT_EQ(first.contentName, "one.gif");
  EXPECT_EQ(first.minFraction, "0.5");
  EXPECT_EQ(first.minSizeRatio, "0.25");
  EXPECT_EQ(first.startTime, "01.02.2009 03:04:05");
  EXPECT_EQ(first.endTime, "01.03.2024 12:00:00");  // a leap day plus one day
  EXPECT_EQ(first.text3, "three");
  EXPECT_EQ(zones["MAIN"][1].placeId, "P3");
  EXPECT_EQ(zones["MAIN"][1].text7, "seven");
  // Defaults: thresholds 0, valid from now for a year.
  const ADE::BannerItem& other = zones["OTHER"][0];
  EXPECT_EQ(other.minFraction, "0");
  EXPECT_EQ(other.minSizeRatio, "0");
  EXPECT_EQ(other.startTime, "29.02.2024 12:00:00");
  // 365 days after 29.02.2024 is 28.02.2025, because the year that follows contains no leap day.
  EXPECT_EQ(other.endTime, "28.02.2025 12:00:00");
}

// Edge values that a 32-bit real can still hold: 3.4e38 lies just under its maximum, 1e-45 rounds
// to its smallest nonzero value, and 0e999 is zero despite the huge exponent. "+.5" and "5." check
// that digits may be missing on one side of the point.
TEST(ZoneFileTest, AcceptsEveryThresholdTheClientReadsAsWritten) {
  for (const char* number : {"3.4e38", "-3.4e38", "1e-45", "0e999", "+.5", "5."}) {
    ZoneTable zones;
    std::string error;
    const std::string text = std::string("[banner]\nzone = Z\nplace = P\ncontent = c\n") +
                             "min_fraction = " + number + "\nmin_size_ratio = " + number + "\n";
    EXPECT_TRUE(ParseZoneFile(text, Noon29February2024(), &zones, &error)) << number << error;
  }
}

// One input for ResolveValidityTime, resolved against noon on 29.02.2024.
struct TimeCase {
  const char* text;
  const char* expected;  // null: refused
};

class ValidityTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ValidityTimeTest, ResolvesAbsoluteAndRelativeForms) {
  std::string got;
  const bool ok = ResolveValidityTime(GetParam().text, Noon29February2024(), &got);
  if (GetParam().expected == nullptr) {
    EXPECT_FALSE(ok) << got;
  } else {
    // ASSERT stops here on a refusal, as `got` would hold no result to compare.
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, GetParam().expected);
  }
}

// Offsets are checked across day, month and year borders: "+12h" from noon gives midnight on 1
// March, and "-366d" goes back over the leap day to 28.02.2023. The refused forms cover dates that
// do not exist, an incomplete time, an offset without a unit or with an unknown one, and an offset
// that is too large.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValidityTimeTest,
    ::testing::Values(
        TimeCase{"now", "29.02.2024 12:00:00"}, TimeCase{"now+1d", "01.03.2024 12:00:00"},
        TimeCase{"-1d", "28.02.2024 12:00:00"}, TimeCase{"+12h", "01.03.2024 00:00:00"},
        TimeCase{"-90s", "29.02.2024 11:58:30"}, TimeCase{"+30m", "29.02.2024 12:30:00"},
        TimeCase{"-366d", "28.02.2023 12:00:00"}, TimeCase{"5.3.2009 7:4:9", "05.03.2009 07:04:09"},
        TimeCase{"31.12.2009", "31.12.2009 00:00:00"},
        TimeCase{"29.02.2023 00:00:00", nullptr},  // no such day
        TimeCase{"32.01.2009", nullptr}, TimeCase{"01.13.2009", nullptr},
        TimeCase{"01.01.2009 24:00:00", nullptr}, TimeCase{"01.01.2009 1:2", nullptr},
        TimeCase{"+5", nullptr}, TimeCase{"+5w", nullptr}, TimeCase{"now-", nullptr},
        TimeCase{"tomorrow", nullptr}, TimeCase{"", nullptr}, TimeCase{"+999999999d", nullptr}));

// `error_part` need only occur somewhere in the message, so a case can leave out the parts it does
// not care about.
struct FaultCase {
  const char* text;
  const char* error_part;
};

class ZoneFileFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ZoneFileFaultTest, RefusesTheFileAndNamesTheLine) {
  // The table starts with an entry that no case mentions; if a failed parse replaced the table,
  // the entry would be gone.
  ZoneTable zones = {{"KEPT", {}}};
  std::string error;
  EXPECT_FALSE(ParseZoneFile(GetParam().text, Noon29February2024(), &zones, &error));
  EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
  EXPECT_EQ(zones.count("KEPT"), 1u);  // unchanged on failure
}

// The expected line depends on the fault. A missing key is reported at the [banner] line, a bad
// threshold at its own line. The repeated zone is found while lines are still being read, so that
// case gets its message although place and content are missing too. Thresholds fail at both ends
// of the range: 1e39 is too large, and 1e-50 is too small to be told from zero.
INSTANTIATE_TEST_SUITE_P(
    Faults, ZoneFileFaultTest,
    ::testing::Values(
        FaultCase{"zone = Z\n", "line 1: \"zone\" before the first [banner]"},
        FaultCase{"[banner]\nzone = Z\nplace = P\ncontent = c\ncolour = red\n",
                  "line 5: unknown key \"colour\""},
        FaultCase{"[banner]\nzone = Z\nzone = Y\n", "line 3: \"zone\" given twice"},
        FaultCase{"[banner]\nzone = Z\ncontent = c\n", "line 1: banner without \"place\""},
        FaultCase{"[banner]\nzone = Z\nplace = P\ncontent = ../x\n", "not a plain file name"},
        FaultCase{"[banner]\nzone = Z\nplace = P\ncontent = a\\b\n", "not a plain file name"},
        FaultCase{"[banner]\nzone = Z\nplace = P\ncontent = c\nmin_fraction = half\n",
                  "line 5: threshold \"half\" is not a number"},
        // Beyond the range of the client's 32-bit real, which it reads as 0.
        FaultCase{"[banner]\nzone = Z\nmin_fraction = 1e39\nplace = P\ncontent = c\n",
                  "line 3: threshold \"1e39\" is not a finite 32-bit real"},
        FaultCase{"[banner]\nzone = Z\nplace = P\ncontent = c\nmin_size_ratio = -4e38\n",
                  "line 5: threshold \"-4e38\" is not a finite 32-bit real"},
        FaultCase{"[banner]\nzone = Z\nplace = P\ncontent = c\nmin_fraction = 1e-50\n",
                  "line 5: threshold \"1e-50\" is not a finite 32-bit real"},
        FaultCase{"[banner]\nzone = Z\nplace = P\ncontent = c\nend = 31.02.2009\n",
                  "end \"31.02.2009\" is not a time"},
        FaultCase{"[zones]\n", "line 1: unknown section"},
        FaultCase{"[banner]\njust words\n", "line 2: expected"}));

// Reads the real sample file, so editing its zone name, item count or validity can break this
// test.
TEST(ZoneFileTest, SampleZoneIsValidNowForEveryPlace) {
  ZoneTable zones;
  std::string error;
  const platform::SystemTime now = platform::CurrentSystemTime();
  ASSERT_TRUE(ReadZoneFile(QUIBEX_SAMPLE_ZONE, now, &zones, &error)) << error;
  // Checked before the lookup below, since operator[] would quietly create a missing zone with no
  // items.
  ASSERT_EQ(zones.count("DUNVIKCOMMON_MAINZONE"), 1u);
  const auto& items = zones["DUNVIKCOMMON_MAINZONE"];
  EXPECT_EQ(items.size(), 4u);
  for (const ADE::BannerItem& item : items) {
    const platform::SystemTime start = ADE::ParseTimeDayFirst(item.startTime);
    const platform::SystemTime end = ADE::ParseTimeDayFirst(item.endTime);
    // Year, month and day are folded into one number that sorts by date, 29.02.2024 becoming
    // 20240229. The time of day is ignored, so each item must start before today and end after
    // today.
    EXPECT_LT(start.wYear * 10000 + start.wMonth * 100 + start.wDay,
              now.wYear * 10000 + now.wMonth * 100 + now.wDay);
    EXPECT_GT(end.wYear * 10000 + end.wMonth * 100 + end.wDay,
              now.wYear * 10000 + now.wMonth * 100 + now.wDay);
  }
}

// The failure comes from opening the file, before any parsing, so the message carries no line
// number.
TEST(ZoneFileTest, MissingFileIsAnError) {
  ZoneTable zones;
  std::string error;
  EXPECT_FALSE(ReadZoneFile("/nonexistent/zone", Noon29February2024(), &zones, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace AdServer
