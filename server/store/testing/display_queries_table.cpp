#include "server/store/testing/display_queries_table.h"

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
  ADE::Message m(ADE::kReportKind, "", "APP", ADE::kProtocolVersion);
  m.reportId = std::to_string(++messages_);
  for (const ADE::DisplayReport& e : entries) m.AppendDisplayReport(e);
  std::string bytes;
  m.SerializeTo(bytes);
  ASSERT_EQ(store_->Record(bytes, m, "127.0.0.1"), RecordResult::kRecorded);
  std::string error;
  EXPECT_TRUE(GetParam()->execute(
      location_,
      "UPDATE displays SET received_ms = " + std::to_string(received_ms) +
          " WHERE digest = (SELECT digest FROM report_messages WHERE report_id = '" + m.reportId +
          "')",
      &error))
      << error;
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
