#include "server/store/testing/display_queries_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>

#include "server/store/display_hours.h"
#include "server/store/testing/raw_row_queries.h"

namespace AdServer {
namespace test {

ADE::DisplayReport Entry(const std::string& place, const std::string& content,
                         const std::string& display_ms, const std::string& fraction) {
  ADE::DisplayReport e;
  e.placeId = place;
  e.contentName = content;
  e.averageFraction = fraction;
  e.averageSizeRatio = "0.25";
  e.displayTime = display_ms;
  e.reportTime = "2026.12.23 1:2:3";
  e.applicationId = "APP";
  return e;
}

void DisplayQueriesTable::SetUp() {
  location_ = GetParam()->fresh_location();
  ASSERT_FALSE(location_.empty());
  std::string error;
  store_ = ReportStore::Open(location_, &error);
  ASSERT_NE(store_, nullptr) << error;
}

void DisplayQueriesTable::Record(std::int64_t received_ms,
                                 const std::vector<ADE::DisplayReport>& entries) {
  RecordLater(received_ms, entries);
  RebuildRollUps();
}

void DisplayQueriesTable::RecordLater(std::int64_t received_ms,
                                      const std::vector<ADE::DisplayReport>& entries) {
  ADE::Message m(ADE::kReportKind, "", "APP", ADE::kProtocolVersion);
  m.reportId = std::to_string(++messages_);
  for (const ADE::DisplayReport& e : entries) m.AppendDisplayReport(e);
  std::string bytes;
  m.SerializeTo(bytes);
  ASSERT_EQ(store_->Record(bytes, m, "127.0.0.1"), RecordResult::kRecorded);
  // report_id is text on SQLite and bytea on PostgreSQL: compared as the
  // digits it holds either way.
  moves_ += "UPDATE displays SET received_ms = " + std::to_string(received_ms) +
            " WHERE digest = (SELECT digest FROM report_messages WHERE report_id = '" + m.reportId +
            "');";
}

void DisplayQueriesTable::RebuildRollUps() {
  // The write path put each entry in the hour, day and slot it was
  // recorded in; the roll-ups are made again from the moved rows as the
  // schema steps make them.
  std::string error;
  EXPECT_TRUE(GetParam()->execute(location_,
                                  moves_ + RefillRollUpsSql(IsPostgresLocation(location_)), &error))
      << error;
  moves_.clear();
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 0);
}

std::unique_ptr<DisplayQueries> DisplayQueriesTable::Queries(std::chrono::milliseconds limit) {
  std::string error;
  auto queries = OpenDisplayQueries(location_, limit, &error);
  EXPECT_NE(queries, nullptr) << error;
  return queries;
}

namespace {

constexpr std::int64_t kMinuteMs = 60000;

TEST_P(DisplayQueriesTable, SummariesCountValidEntriesInTheRangeOnly) {
  Record(kDay + kHourMs, {Entry("P1", "a.gif", "1000"), Entry("P1", "a.gif", "3000", "0.25"),
                          Entry("P1", "a.gif", "-5")});
  Record(kDay + 2 * kHourMs, {Entry("P2", "b.gif", "500")});
  Record(kDay + 5 * kHourMs, {Entry("P1", "a.gif", "7000")});  // exactly at the range's end
  Record(kDay + 3 * kHourMs, {Entry("P3", "c.gif", "bad")});   // nothing valid at all
  auto queries = Queries();
  ASSERT_NE(queries, nullptr);

  std::vector<DisplaySummary> rows;
  bool truncated = true;
  std::string error;
  const TimeRange range{kDay + kHourMs, kDay + 5 * kHourMs};
  ASSERT_EQ(queries->Summaries(range, "", 100, &rows, &truncated, &error), QueryFailure::kNone)
      << error;
  EXPECT_FALSE(truncated);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].placeId, "P1");
  EXPECT_EQ(rows[0].contentName, "a.gif");
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].totalDisplayMs, 4000);
  EXPECT_DOUBLE_EQ(rows[0].averageFraction, 0.375);
  EXPECT_DOUBLE_EQ(rows[0].averageSizeRatio, 0.25);
  EXPECT_EQ(rows[0].leftOut, 1);
  EXPECT_EQ(rows[0].firstReceivedMs, kDay + kHourMs);
  EXPECT_EQ(rows[0].lastReceivedMs, kDay + kHourMs);
  EXPECT_EQ(rows[1].placeId, "P2");
  // A place and content with no valid entry: zeros, and what was left out.
  EXPECT_EQ(rows[2].placeId, "P3");
  EXPECT_EQ(rows[2].count, 0);
  EXPECT_EQ(rows[2].totalDisplayMs, 0);
  EXPECT_EQ(rows[2].averageFraction, 0);
  EXPECT_EQ(rows[2].leftOut, 1);
  EXPECT_EQ(rows[2].firstReceivedMs, kDay + 3 * kHourMs);

  ASSERT_EQ(queries->Summaries(range, "P2", 100, &rows, &truncated, &error), QueryFailure::kNone);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].totalDisplayMs, 500);
  ASSERT_EQ(queries->Summaries(range, "", 1, &rows, &truncated, &error), QueryFailure::kNone);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_TRUE(truncated);

  std::vector<std::string> places;
  ASSERT_EQ(queries->Places({kDay, kDay + kDayMs}, 10, &places, &error), QueryFailure::kNone);
  EXPECT_EQ(places, (std::vector<std::string>{"P1", "P2", "P3"}));
  ASSERT_EQ(queries->Places({kDay, kDay + kDayMs}, 2, &places, &error), QueryFailure::kNone);
  EXPECT_EQ(places, (std::vector<std::string>{"P1", "P2"}));
}

// The fault: the time limit was a statement's, so a request of three
// statements could take three times as long. A query of a request whose
// time has run out times out at once, on either store.
TEST_P(DisplayQueriesTable, AQueryOfARequestPastItsEndTimesOut) {
  Record(kDay, {Entry("P1", "a.gif", "1000")});
  auto queries = Queries();
  ASSERT_NE(queries, nullptr);
  std::vector<DisplaySummary> rows;
  bool truncated = false;
  std::string error;
  const TimeRange range{kDay, kDay + kDayMs};
  SetRequestDeadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
  EXPECT_EQ(queries->Summaries(range, "", 100, &rows, &truncated, &error), QueryFailure::kTimedOut);
  EXPECT_NE(error.find("ran out of their time"), std::string::npos) << error;
  SetRequestDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  EXPECT_EQ(queries->Summaries(range, "", 100, &rows, &truncated, &error), QueryFailure::kNone)
      << error;
  SetRequestDeadline(std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(rows.size(), 1u);
}

TEST_P(DisplayQueriesTable, ClientTextsAreBoundAsParametersAndComeBackByteForByte) {
  const std::string quoted = "it's \"quoted\" & <b>";
  const std::string raw("P\xff\xfe\0x", 5);  // not valid UTF-8, a NUL inside
  Record(kDay, {Entry(quoted, "x.gif", "10"), Entry("P1", "a.gif", "20"),
                Entry(raw, std::string("c\0\x80.gif", 7), "30")});
  auto queries = Queries();
  ASSERT_NE(queries, nullptr);
  std::vector<DisplaySummary> rows;
  bool truncated = false;
  std::string error;
  const TimeRange range{kDay, kDay + kDayMs};
  ASSERT_EQ(queries->Summaries(range, quoted, 10, &rows, &truncated, &error), QueryFailure::kNone)
      << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].placeId, quoted);
  ASSERT_EQ(queries->Summaries(range, raw, 10, &rows, &truncated, &error), QueryFailure::kNone);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].placeId, raw);
  EXPECT_EQ(rows[0].contentName, std::string("c\0\x80.gif", 7));
  EXPECT_EQ(rows[0].totalDisplayMs, 30);

  std::vector<DisplayEntry> entries;
  std::int64_t total = 0;
  ASSERT_EQ(queries->Entries(range, raw, 0, nullptr, 10, &entries, &total, &error),
            QueryFailure::kNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].placeId, raw);
  EXPECT_EQ(entries[0].applicationId, "APP");
  std::vector<std::string> places;
  ASSERT_EQ(queries->Places(range, 10, &places, &error), QueryFailure::kNone);
  EXPECT_EQ(places, (std::vector<std::string>{"P1", raw, quoted}));  // by their bytes

  for (const char* injection : {"' OR '1'='1", "P1' --", "%", "P_", "P1\\"}) {
    ASSERT_EQ(queries->Summaries(range, injection, 10, &rows, &truncated, &error),
              QueryFailure::kNone);
    EXPECT_TRUE(rows.empty()) << injection;
  }
}

TEST_P(DisplayQueriesTable, BucketsAreAlignedToTheHourAndDay) {
  Record(kDay + kHourMs + 10 * kMinuteMs, {Entry("P1", "a.gif", "1000")});
  Record(kDay + kHourMs + 50 * kMinuteMs, {Entry("P2", "a.gif", "2000")});
  Record(kDay + 3 * kHourMs, {Entry("P1", "a.gif", "4000"), Entry("P1", "a.gif", "x")});
  Record(kDay + kDayMs + 1, {Entry("P1", "a.gif", "8000")});
  auto queries = Queries();
  ASSERT_NE(queries, nullptr);
  std::vector<TimeBucket> buckets;
  std::string error;
  // From the middle of an hour: the first bar still starts at the hour.
  ASSERT_EQ(
      queries->Buckets({kDay + 30 * kMinuteMs, kDay + 2 * kDayMs}, "", kHourMs, &buckets, &error),
      QueryFailure::kNone)
      << error;
  ASSERT_EQ(buckets.size(), 3u);
  EXPECT_EQ(buckets[0].startMs, kDay + kHourMs);
  EXPECT_EQ(buckets[0].count, 2);
  EXPECT_EQ(buckets[0].totalDisplayMs, 3000);
  EXPECT_EQ(buckets[1].startMs, kDay + 3 * kHourMs);
  EXPECT_EQ(buckets[1].count, 1);  // the entry without a valid time is left out
  EXPECT_EQ(buckets[2].startMs, kDay + kDayMs);

  ASSERT_EQ(queries->Buckets({kDay, kDay + 2 * kDayMs}, "P1", kDayMs, &buckets, &error),
            QueryFailure::kNone);
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0].startMs, kDay);
  EXPECT_EQ(buckets[0].totalDisplayMs, 5000);
  EXPECT_EQ(buckets[1].totalDisplayMs, 8000);
}

TEST_P(DisplayQueriesTable, EntriesComePagedInReceiveOrderWithTheirTextsAsTheyCame) {
  Record(kDay + 3000, {Entry("P1", "c.gif", "3")});
  Record(kDay + 1000, {Entry("P1", "a.gif", "1"), Entry("P2", "b.gif", "nan", "")});
  Record(kDay + 2000, {Entry("P1", "b.gif", "2")});
  auto queries = Queries();
  ASSERT_NE(queries, nullptr);
  std::vector<DisplayEntry> entries;
  std::int64_t total = 0;
  std::string error;
  const TimeRange range{kDay, kDay + kDayMs};
  ASSERT_EQ(queries->Entries(range, "", 0, nullptr, 2, &entries, &total, &error),
            QueryFailure::kNone)
      << error;
  EXPECT_EQ(total, 4);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].receivedMs, kDay + 1000);
  EXPECT_EQ(entries[0].contentName, "a.gif");
  EXPECT_EQ(entries[0].displayMs, 1);
  EXPECT_EQ(entries[0].fraction, 0.5);
  EXPECT_EQ(entries[0].sizeRatio, 0.25);
  EXPECT_TRUE(entries[0].valid);
  EXPECT_EQ(entries[0].reportTime, "2026.12.23 1:2:3");
  EXPECT_EQ(entries[0].applicationId, "APP");
  // In the order of the message, the numbers that are none come back empty.
  EXPECT_EQ(entries[1].placeId, "P2");
  EXPECT_FALSE(entries[1].displayMs.has_value());
  EXPECT_FALSE(entries[1].fraction.has_value());
  EXPECT_EQ(entries[1].sizeRatio, 0.25);
  EXPECT_FALSE(entries[1].valid);
  ASSERT_EQ(queries->Entries(range, "", 2, nullptr, 2, &entries, &total, &error),
            QueryFailure::kNone);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].contentName, "b.gif");
  EXPECT_EQ(entries[1].contentName, "c.gif");
  ASSERT_EQ(queries->Entries(range, "P1", 1, nullptr, 10, &entries, &total, &error),
            QueryFailure::kNone);
  EXPECT_EQ(total, 3);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].contentName, "b.gif");
  ASSERT_EQ(queries->Entries(range, "", 10, nullptr, 10, &entries, &total, &error),
            QueryFailure::kNone);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(total, 4);
}

TEST_P(DisplayQueriesTable, PagesByKeyStayInPlaceWhileEntriesArrive) {
  // Three messages of two entries at two receive times, one a millisecond
  // before the range.
  Record(kDay - 1, {Entry("P1", "x.gif", "9"), Entry("P1", "x.gif", "9")});
  Record(kDay + 1000, {Entry("P1", "a.gif", "1"), Entry("P2", "b.gif", "2")});
  Record(kDay + 1000, {Entry("P1", "c.gif", "3"), Entry("P1", "d.gif", "4")});
  Record(kDay + 2000, {Entry("P2", "e.gif", "5"), Entry("P1", "f.gif", "6")});
  auto queries = Queries();
  ASSERT_NE(queries, nullptr);
  const TimeRange range{kDay, kDay + kDayMs};
  std::vector<DisplayEntry> all;
  std::int64_t total = 0;
  std::string error;
  ASSERT_EQ(queries->Entries(range, "", 0, nullptr, 100, &all, &total, &error), QueryFailure::kNone)
      << error;
  ASSERT_EQ(all.size(), 6u);

  // Page by page, two at a time, with an entry arriving before the page
  // reached so far after the first page: it shifts nothing.
  std::vector<DisplayEntry> walked;
  std::vector<DisplayEntry> page;
  ASSERT_EQ(queries->Entries(range, "", 0, nullptr, 2, &page, &total, &error), QueryFailure::kNone);
  walked.insert(walked.end(), page.begin(), page.end());
  Record(kDay + 500, {Entry("P1", "late.gif", "7")});
  while (page.size() == 2) {
    const EntryKey after{page.back().receivedMs, page.back().digest, page.back().position};
    ASSERT_EQ(queries->Entries(range, "", 0, &after, 2, &page, &total, &error), QueryFailure::kNone)
        << error;
    walked.insert(walked.end(), page.begin(), page.end());
  }
  ASSERT_EQ(walked.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(walked[i].contentName, all[i].contentName) << i;
    EXPECT_EQ(walked[i].digest, all[i].digest) << i;
    EXPECT_EQ(walked[i].position, all[i].position) << i;
  }
  EXPECT_EQ(total, 7);
  // Of one place, after its first entry.
  ASSERT_EQ(queries->Entries(range, "P1", 0, nullptr, 1, &page, &total, &error),
            QueryFailure::kNone);
  ASSERT_EQ(page.size(), 1u);
  const EntryKey after{page[0].receivedMs, page[0].digest, page[0].position};
  ASSERT_EQ(queries->Entries(range, "P1", 0, &after, 10, &page, &total, &error),
            QueryFailure::kNone);
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(page.back().contentName, "f.gif");
}

// A random store over four days whose receive times crowd the five-minute
// slot, hour and day boundaries, read by the roll-up readers and by the
// raw-row statements they replace: every range edge a millisecond before,
// on and after a slot, an hour and a day, empty and inverted ranges, ranges
// within one slot and one hour, whole days alone and with whole slots and
// hours and partial slots either side, all places and one. The entries'
// total, which the readers add up from the roll-ups too, is every entry of
// the raw-row summaries.
TEST_P(DisplayQueriesTable, RollUpReadsEqualTheRawRowReadsOnARandomStore) {
  std::mt19937 random(20270102);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const fractions[] = {"0", "0.1", "0.333", "1", "0.7071", "1.5", "x", "-0"};
  const char* const times[] = {"0", "1", "999", "65000", "4294967295", "4294967296", "", "-3"};
  const char* const ratios[] = {"0", "0.25", "1e3", "2.5", "-1", "nan"};
  for (int i = 0; i < 600; ++i) {
    const std::int64_t hour = kDay + (pick(96) - 28) * kHourMs;
    const std::int64_t slot = (1 + pick(11)) * kSlotMs;
    const std::int64_t edges[] = {
        -1, 0, 1, kHourMs / 2, pick(static_cast<int>(kHourMs)), slot - 1, slot, slot + 1};
    std::vector<ADE::DisplayReport> entries;
    for (int n = 1 + pick(4); n > 0; --n) {
      ADE::DisplayReport e = Entry("P" + std::to_string(pick(5)), "c" + std::to_string(pick(3)),
                                   times[pick(8)], fractions[pick(8)]);
      e.averageSizeRatio = ratios[pick(6)];
      entries.push_back(e);
    }
    RecordLater(hour + edges[pick(8)], entries);
  }
  RebuildRollUps();
  auto rolled = Queries();
  std::string error;
  auto raw = OpenRawRowQueries(location_, std::chrono::seconds(10), &error);
  ASSERT_NE(rolled, nullptr);
  ASSERT_NE(raw, nullptr) << error;

  std::vector<TimeRange> ranges = {
      {kDay, kDay},                               // empty
      {kDay + kHourMs, kDay},                     // inverted
      {kDay + kMinuteMs, kDay + 50 * kMinuteMs},  // within one hour
      {kDay + 1, kDay + kHourMs - 1},             // the same, to the edges
      {kDay, kDay + kDayMs},                      // a whole day
      {kDay - 5 * kHourMs, kDay + 3 * kDayMs},    // past every entry at both ends
      {0, INT64_MAX},
      {INT64_MAX - 5, INT64_MAX},
  };
  for (std::int64_t from : {-1, 0, 1}) {
    for (std::int64_t to : {-1, 0, 1}) {
      ranges.push_back({kDay + 2 * kHourMs + from, kDay + 3 * kHourMs + to});  // about one hour
      ranges.push_back({kDay + 2 * kHourMs + from, kDay + 30 * kHourMs + to});
      ranges.push_back({kDay + 2 * kHourMs + from, kDay + 2 * kHourMs + to});  // about none
      ranges.push_back({kDay + from, kDay + kDayMs + to});                     // about one day
      ranges.push_back({kDay - kDayMs + from, kDay + 2 * kDayMs + to});        // about three
      // A day with an hour either side.
      ranges.push_back({kDay - kHourMs + from, kDay + kDayMs + kHourMs + to});
      const std::int64_t slot = kDay + 2 * kHourMs + kSlotMs;    // the second of its hour
      ranges.push_back({slot + from, slot + kSlotMs + to});      // about one slot
      ranges.push_back({slot + from, slot + to});                // about none
      ranges.push_back({slot + from, slot + 9 * kSlotMs + to});  // slots within an hour
      // Slots, an hour, slots.
      ranges.push_back({slot + from, slot + kHourMs + 4 * kSlotMs + to});
      // A day with slots and no whole hour either side.
      ranges.push_back({kDay - 7 * kSlotMs + from, kDay + kDayMs + 3 * kSlotMs + to});
      // Every tier at both ends.
      ranges.push_back(
          {kDay - kHourMs - kSlotMs + from, kDay + kDayMs + kHourMs + 2 * kSlotMs + to});
    }
  }
  // Within one slot, to its edges; slots of one hour with partial slots.
  ranges.push_back({kDay + kSlotMs + 1, kDay + 2 * kSlotMs - 1});
  ranges.push_back({kDay + 7 * kMinuteMs, kDay + 58 * kMinuteMs});
  // Days, hours and partial hours at both ends.
  ranges.push_back({kDay - kDayMs + kHourMs / 2, kDay + 2 * kDayMs + 3 * kHourMs / 2});
  const auto same_real = [](double a, double b) {
    return a == b || std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
  };
  for (const TimeRange& range : ranges) {
    for (const std::string place : {"", "P1", "P4", "none"}) {
      const std::string where = std::to_string(range.from_ms - kDay) + ".." +
                                std::to_string(range.to_ms - kDay) + " '" + place + "'";
      for (std::size_t max_rows : {100, 3}) {
        std::vector<DisplaySummary> got, want;
        bool got_cut = false, want_cut = false;
        ASSERT_EQ(rolled->Summaries(range, place, max_rows, &got, &got_cut, &error),
                  QueryFailure::kNone)
            << error;
        ASSERT_EQ(raw->Summaries(range, place, max_rows, &want, &want_cut, &error),
                  QueryFailure::kNone)
            << error;
        EXPECT_EQ(got_cut, want_cut) << where;
        ASSERT_EQ(got.size(), want.size()) << where;
        if (max_rows == 100) {
          std::int64_t entries = 0;
          for (const DisplaySummary& w : want) entries += w.count + w.leftOut;
          std::vector<DisplayEntry> page;
          std::int64_t total = -1;
          ASSERT_EQ(rolled->Entries(range, place, 0, nullptr, 1, &page, &total, &error),
                    QueryFailure::kNone)
              << error;
          EXPECT_EQ(total, entries) << where;
        }
        for (std::size_t i = 0; i < got.size(); ++i) {
          const DisplaySummary& g = got[i];
          const DisplaySummary& w = want[i];
          EXPECT_EQ(std::tie(g.placeId, g.contentName, g.count, g.totalDisplayMs, g.leftOut,
                             g.firstReceivedMs, g.lastReceivedMs),
                    std::tie(w.placeId, w.contentName, w.count, w.totalDisplayMs, w.leftOut,
                             w.firstReceivedMs, w.lastReceivedMs))
              << where << " row " << i;
          EXPECT_PRED2(same_real, g.averageFraction, w.averageFraction) << where << " row " << i;
          EXPECT_PRED2(same_real, g.averageSizeRatio, w.averageSizeRatio) << where << " row " << i;
        }
      }
      for (std::int64_t bucket_ms : {kHourMs, kDayMs}) {
        std::vector<TimeBucket> got, want;
        ASSERT_EQ(rolled->Buckets(range, place, bucket_ms, &got, &error), QueryFailure::kNone)
            << error;
        ASSERT_EQ(raw->Buckets(range, place, bucket_ms, &want, &error), QueryFailure::kNone)
            << error;
        ASSERT_EQ(got.size(), want.size()) << where << " bars of " << bucket_ms;
        for (std::size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(std::tie(got[i].startMs, got[i].count, got[i].totalDisplayMs),
                    std::tie(want[i].startMs, want[i].count, want[i].totalDisplayMs))
              << where << " bar " << i;
        }
      }
    }
    for (std::size_t max_places : {10, 2}) {
      std::vector<std::string> got, want;
      ASSERT_EQ(rolled->Places(range, max_places, &got, &error), QueryFailure::kNone) << error;
      ASSERT_EQ(raw->Places(range, max_places, &want, &error), QueryFailure::kNone) << error;
      EXPECT_EQ(got, want) << range.from_ms - kDay << ".." << range.to_ms - kDay;
    }
  }
}

TEST_P(DisplayQueriesTable, ADatabaseWithoutTheTablesIsRefused) {
  const std::string other = GetParam()->fresh_location();
  std::string error;
  ASSERT_TRUE(GetParam()->execute(other, "CREATE TABLE t(x integer)", &error)) << error;
  EXPECT_EQ(OpenDisplayQueries(other, std::chrono::seconds(1), &error), nullptr);
  EXPECT_NE(error.find("no receive times"), std::string::npos) << error;
}

}  // namespace
}  // namespace test
}  // namespace AdServer
