/*
 * Pins down how a request's parameters become a ConsoleQuery: the defaults, the accepted forms of
 * time, the bounds and the wording of refusals. The tests call ParseConsoleQuery with a fixed
 * clock, kNow, so the expected times do not depend on when they run. The parts mask decides which
 * parameters a call takes, and the table of bad cases also uses narrower masks than kAll.
 */
#include "server/console/console_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/console/console_text.h"

namespace AdServer {
namespace {

constexpr unsigned kAll = kQueryRange | kQueryPlace | kQueryBucket | kQueryPaging | kQueryFormat;
// 2026-12-23T14:25:00Z
constexpr std::int64_t kNow = 1798035900000;

// Parses one time as "from" and returns it in milliseconds. The mask is kQueryRange alone because
// the far "to" makes a span of decades, and under kAll a span over 1000 days is refused.
// EXPECT_TRUE is used since ASSERT_TRUE cannot stand in a function that returns a value.
std::int64_t At(const std::string& utc) {
  ConsoleQuery q;
  std::string error;
  EXPECT_TRUE(
      ParseConsoleQuery({{"from", utc}, {"to", "2100-01-01"}}, kQueryRange, kNow, &q, &error))
      << utc << ": " << error;
  return q.range.from_ms;
}

TEST(ConsoleQueryTest, DefaultsAreTheLastDayToTheEndOfThisHourInHours) {
  ConsoleQuery q;
  std::string error;
  ASSERT_TRUE(ParseConsoleQuery({}, kAll, kNow, &q, &error)) << error;
  // 14:25 is rounded up to the next full hour, 15:00, and "from" lies 24 hours before that end,
  // not before kNow.
  EXPECT_EQ(UtcText(q.range.to_ms), "2026-12-23T15:00:00Z");
  EXPECT_EQ(UtcText(q.range.from_ms), "2026-12-22T15:00:00Z");
  EXPECT_EQ(q.bucket_ms, kHourMs);
  EXPECT_EQ(q.place, "");
  EXPECT_EQ(q.offset, 0);
  EXPECT_EQ(q.limit, 100);
  EXPECT_EQ(q.format, ConsoleQuery::Format::kJson);
}

TEST(ConsoleQueryTest, TimesInEveryForm) {
  EXPECT_EQ(UtcText(At("2026-12-23")), "2026-12-23T00:00:00Z");
  EXPECT_EQ(UtcText(At("2026-12-23T01:02")), "2026-12-23T01:02:00Z");
  EXPECT_EQ(UtcText(At("2026-12-23T01:02:03")), "2026-12-23T01:02:03Z");
  EXPECT_EQ(UtcText(At("2026-12-23T01:02:03.045Z")), "2026-12-23T01:02:03.045Z");
  EXPECT_EQ(UtcText(At("2024-02-29T23:59:59Z")), "2024-02-29T23:59:59Z");
}

TEST(ConsoleQueryTest, ADateAloneAsToTakesInThatWholeDayAndLongRangesGoByDay) {
  ConsoleQuery q;
  std::string error;
  ASSERT_TRUE(
      ParseConsoleQuery({{"from", "2026-12-01"}, {"to", "2026-12-01"}}, kAll, kNow, &q, &error))
      << error;
  // As "to", 2026-12-01 means the end of that day; as "from" it means its start. The same date
  // twice therefore spans one day instead of nothing.
  EXPECT_EQ(q.range.to_ms - q.range.from_ms, kDayMs);
  ASSERT_TRUE(
      ParseConsoleQuery({{"from", "2026-12-01"}, {"to", "2026-12-20"}}, kAll, kNow, &q, &error));
  // December 1 to 20, both taken whole, is 20 days, and with no "bucket" given that goes by day.
  EXPECT_EQ(q.bucket_ms, kDayMs);
  ASSERT_TRUE(ParseConsoleQuery({{"from", "2026-12-01"},
                                 {"to", "2026-12-20"},
                                 {"bucket", "hour"},
                                 {"place", "P ' x"},
                                 {"offset", "1000000000"},
                                 {"limit", "1000"},
                                 {"format", "csv"}},
                                kAll, kNow, &q, &error))
      << error;
  // A given bucket wins over the choice by length: 20 days make 480 hourly bars, under the bound
  // of 1000. The offset and limit here are the largest accepted.
  EXPECT_EQ(q.bucket_ms, kHourMs);
  EXPECT_EQ(q.place, "P ' x");
  EXPECT_EQ(q.offset, 1000000000);
  EXPECT_EQ(q.limit, 1000);
  EXPECT_EQ(q.format, ConsoleQuery::Format::kCsv);
}

struct BadCase {
  QueryParameters parameters;
  unsigned parts;
  const char* message;  // a part of the error
};

// An entry's key as "after" takes it: 13 digits, a dot, 64 hex digits, a
// dot, a position.
const char kKey[] =
    "1798848000123.00ff102030405060708090a0b0c0d0e0f0ffeeddccbbaa998877665544332211.17";

TEST(ConsoleQueryTest, AnEntrysKeyGoesToTextAndBack) {
  ConsoleQuery q;
  std::string error;
  ASSERT_TRUE(ParseConsoleQuery({{"after", kKey}, {"limit", "5"}}, kAll, kNow, &q, &error))
      << error;
  ASSERT_TRUE(q.has_after);
  EXPECT_EQ(q.after.receivedMs, 1798848000123);
  ASSERT_EQ(q.after.digest.size(), 32u);
  // A pair of hex digits is one raw byte: the first is 00, the second ff. The zero byte in front
  // would cut the digest short if it were handled as a C string.
  EXPECT_EQ(q.after.digest[1], '\xff');
  EXPECT_EQ(q.after.position, 17);
  EXPECT_EQ(EntryKeyText(q.after), kKey);
  // Parses into the same q again: has_after must be reset, or a reused query would keep the old
  // position.
  ASSERT_TRUE(ParseConsoleQuery({}, kAll, kNow, &q, &error));
  EXPECT_FALSE(q.has_after);
}

TEST(ConsoleQueryTest, BadParametersAreRefusedWithAMessageThatNamesThem) {
  const std::string long_place(1025, 'p');
  // In kKey the digest takes indexes 14 to 77 and the second dot index 78. So the cut at 20 drops
  // one hex digit, substr(14) leaves out the time, index 70 puts in an upper-case digit, and a
  // length of 78 ends before the dot. The hourly case spans 335 days, or 8040 bars.
  const std::vector<BadCase> cases = {
      {{{"form", "2026-12-01"}}, kAll, "unknown parameter 'form'"},
      {{{"offset", "1"}}, kQueryRange | kQueryPlace, "unknown parameter 'offset'"},
      {{{"x\x01<b>", "1"}}, kAll, "unknown parameter 'x?<b>'"},
      {{{"place", "a"}, {"place", "b"}}, kAll, "'place' is given more than once"},
      {{{"from", "yesterday"}}, kAll, "parameter 'from' is not a UTC time"},
      {{{"from", "2026-13-01"}}, kAll, "parameter 'from'"},
      {{{"from", "2026-02-29"}}, kAll, "parameter 'from'"},
      {{{"from", "2026-12-01T24:00"}}, kAll, "parameter 'from'"},
      {{{"from", "2026-12-01T10:00+02:00"}}, kAll, "parameter 'from'"},
      {{{"from", "2026-12-01 10:00"}}, kAll, "parameter 'from'"},
      {{{"from", "1969-12-31"}}, kAll, "parameter 'from'"},
      {{{"to", "2026-12-01T10:00:00.5"}}, kAll, "parameter 'to'"},
      {{{"from", "2026-12-02"}, {"to", "2026-12-01T12:00"}}, kAll, "'from' must be before 'to'"},
      {{{"from", "2020-01-01"}, {"to", "2026-12-01"}}, kAll, "spans more than 1000 days"},
      {{{"from", "2026-01-01"}, {"to", "2026-12-01"}, {"bucket", "hour"}},
       kAll,
       "more than 1000 bars"},
      {{{"bucket", "week"}}, kAll, "'bucket' must be 'hour' or 'day'"},
      {{{"place", long_place}}, kAll, "'place' is longer than 1024 bytes"},
      {{{"offset", "-1"}}, kAll, "'offset' must be a whole number"},
      {{{"offset", "1000000001"}}, kAll, "'offset' must be a whole number"},
      {{{"limit", "0"}}, kAll, "'limit' must be a whole number from 1 to 1000"},
      {{{"limit", "1001"}}, kAll, "'limit'"},
      {{{"limit", " 5"}}, kAll, "'limit'"},
      {{{"limit", "99999999999999999999"}}, kAll, "'limit'"},
      {{{"format", "xml"}}, kAll, "'format' must be 'json' or 'csv'"},
      {{{"after", kKey}, {"offset", "0"}}, kAll, "'after' and 'offset' do not go together"},
      {{{"after", kKey}}, kQueryRange, "unknown parameter 'after'"},
      {{{"after", std::string(kKey, 20) + std::string(kKey + 21)}},  // 63 hex digits
       kAll,
       "'after' must be an entry's key"},
      {{{"after", "." + std::string(kKey).substr(14)}}, kAll, "'after'"},
      {{{"after", std::string(kKey, 70) + "A" + std::string(kKey + 71)}}, kAll, "'after'"},
      {{{"after", std::string(kKey) + "x"}}, kAll, "'after'"},
      {{{"after", std::string(kKey, 78)}}, kAll, "'after'"},
      {{{"after", "1798848000123..0"}}, kAll, "'after'"},
  };
  for (const BadCase& c : cases) {
    ConsoleQuery q;
    std::string error;
    EXPECT_FALSE(ParseConsoleQuery(c.parameters, c.parts, kNow, &q, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
}

}  // namespace
}  // namespace AdServer
