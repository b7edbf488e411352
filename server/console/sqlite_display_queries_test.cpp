/*
 * Runs the queries against a real database file. Each fixture test first records messages through
 * ReportStore, whose receive times Record then overwrites over a second SQLite connection, and
 * afterwards opens the queries on the same file. With fixed times around kDay, the expected sums,
 * buckets and pages can be worked out by hand. The last test needs a file without the store's
 * tables and so does without the fixture.
 */
#include "server/console/sqlite_display_queries.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "ade/message.h"
#include "server/report_store.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

// 2026-12-23T00:00:00Z
constexpr std::int64_t kDay = 1797984000000;

// The numbers are texts, so a test can also pass ones that don't count as a time, such as "x" or
// "nan". The other fields hold usable values, which leaves display_ms to decide whether an entry
// is valid.
ADE::DisplayReport Entry(const std::string& place, const std::string& content,
                         const std::string& display_ms, const std::string& fraction = "0.5") {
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

// Opens a connection of its own, apart from the store's. A failed ASSERT here only leaves this
// helper, and the calling test goes on with the failure noted.
void Execute(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message != nullptr ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// A store with its real schema, filled through the report store, each
// message's entries then moved to the receive time the test gives.
class SqliteDisplayQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = ReportStore::Open(Path(), &error);
    ASSERT_NE(store_, nullptr) << error;
  }

  std::string Path() const { return folder_.File("reports.db"); }

  // All entries of one call share one message and so one receive time; a test that needs different
  // times calls this several times.
  void Record(std::int64_t received_ms, const std::vector<ADE::DisplayReport>& entries) {
    ADE::Message m(ADE::kReportKind, "", "APP", ADE::kProtocolVersion);
    // A new id for each message lets the UPDATE below find this message's entries and no others.
    m.reportId = std::to_string(++messages_);
    for (const ADE::DisplayReport& e : entries) m.AppendDisplayReport(e);
    std::string bytes;
    m.SerializeTo(bytes);
    ASSERT_EQ(store_->Record(bytes, m, "127.0.0.1"), RecordResult::kRecorded);
    // The digest links the entries to their message. The id is made of digits only, so it can
    // stand in the SQL text without escaping.
    Execute(Path(), "UPDATE displays SET received_ms = " + std::to_string(received_ms) +
                        " WHERE digest = (SELECT digest FROM report_messages WHERE report_id = '" +
                        m.reportId + "')");
  }

  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. On
  // failure the caller gets null.
  std::unique_ptr<SqliteDisplayQueries> Queries(
      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string error;
    auto queries = SqliteDisplayQueries::Open(Path(), limit, &error);
    EXPECT_NE(queries, nullptr) << error;
    return queries;
  }

  // Declared before the store, so it is destroyed after it: the database is closed before its
  // folder goes.
  QuibexTest::TestFolder folder_;
  std::unique_ptr<ReportStore> store_;
  int messages_ = 0;
};

TEST_F(SqliteDisplayQueriesTest, SummariesCountValidEntriesInTheRangeOnly) {
  // The expected P1 row comes from these three: 1000 + 3000 = 4000 ms, (0.5 + 0.25) / 2 = 0.375,
  // and the negative time counts only in leftOut.
  Record(kDay + kHourMs, {Entry("P1", "a.gif", "1000"), Entry("P1", "a.gif", "3000", "0.25"),
                          Entry("P1", "a.gif", "-5")});
  Record(kDay + 2 * kHourMs, {Entry("P2", "b.gif", "500")});
  Record(kDay + 5 * kHourMs, {Entry("P1", "a.gif", "7000")});  // exactly at the range's end
  auto queries = Queries();
  ASSERT_NE(queries, nullptr);

  std::vector<PlaceContentSummary> rows;
  // Starts as true so that the check below proves the query has written it.
  bool truncated = true;
  std::string error;
  // The start belongs to the range and the end does not: the message at one hour counts, the one
  // at five hours would have raised P1's total to 11000.
  const TimeRange range{kDay + kHourMs, kDay + 5 * kHourMs};
  ASSERT_EQ(queries->Summaries(range, "", 100, &rows, &truncated, &error), QueryFailure::kNone)
      << error;
  EXPECT_FALSE(truncated);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].placeId, "P1");
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].totalDisplayMs, 4000);
  EXPECT_DOUBLE_EQ(rows[0].averageFraction, 0.375);
  EXPECT_EQ(rows[0].leftOut, 1);
  EXPECT_EQ(rows[0].firstReceivedMs, kDay + kHourMs);
  EXPECT_EQ(rows[0].lastReceivedMs, kDay + kHourMs);
  EXPECT_EQ(rows[1].placeId, "P2");

  ASSERT_EQ(queries->Summaries(range, "P2", 100, &rows, &truncated, &error), QueryFailure::kNone);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].totalDisplayMs, 500);
  // Two groups match but one row is allowed, so the result is cut and says so.
  ASSERT_EQ(queries->Summaries(range, "", 1, &rows, &truncated, &error), QueryFailure::kNone);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_TRUE(truncated);

  std::vector<std::string> places;
  ASSERT_EQ(queries->Places({kDay, kDay + kDayMs}, 10, &places, &error), QueryFailure::kNone);
  EXPECT_EQ(places, (std::vector<std::string>{"P1", "P2"}));
}

TEST_F(SqliteDisplayQueriesTest, PlacesAreBoundAsParametersNeverAsSql) {
  const std::string quoted = "it's \"quoted\" & <b>";
  Record(kDay, {Entry(quoted, "x.gif", "10"), Entry("P1", "a.gif", "20")});
  auto queries = Queries();
  std::vector<PlaceContentSummary> rows;
  bool truncated = false;
  std::string error;
  const TimeRange range{kDay, kDay + kDayMs};
  ASSERT_EQ(queries->Summaries(range, quoted, 10, &rows, &truncated, &error), QueryFailure::kNone);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].placeId, quoted);
  // The first two would change the condition if they were pasted into the SQL, and the last two
  // would match P1 under LIKE. As bound values compared for equality they name places that don't
  // exist, so no row comes back.
  for (const char* injection : {"' OR '1'='1", "P1' --", "%", "P_"}) {
    ASSERT_EQ(queries->Summaries(range, injection, 10, &rows, &truncated, &error),
              QueryFailure::kNone);
    EXPECT_TRUE(rows.empty()) << injection;
  }
}

TEST_F(SqliteDisplayQueriesTest, BucketsAreAlignedToTheHourAndDay) {
  // 01:10 and 01:50 both belong to the bar that starts at 01:00. With no place given, P1 and P2
  // are added together: two entries, 3000 ms.
  Record(kDay + kHourMs + 10 * 60000, {Entry("P1", "a.gif", "1000")});
  Record(kDay + kHourMs + 50 * 60000, {Entry("P2", "a.gif", "2000")});
  Record(kDay + 3 * kHourMs, {Entry("P1", "a.gif", "4000"), Entry("P1", "a.gif", "x")});
  Record(kDay + kDayMs + 1, {Entry("P1", "a.gif", "8000")});
  auto queries = Queries();
  std::vector<TimeBucket> buckets;
  std::string error;
  // From the middle of an hour: the first bar still starts at the hour.
  ASSERT_EQ(queries->Buckets({kDay + 30 * 60000, kDay + 2 * kDayMs}, "", kHourMs, &buckets, &error),
            QueryFailure::kNone)
      << error;
  // Hours without entries give no bucket, so a caller that draws a gapless chart has to fill in
  // the missing starts.
  ASSERT_EQ(buckets.size(), 3u);
  EXPECT_EQ(buckets[0].startMs, kDay + kHourMs);
  EXPECT_EQ(buckets[0].count, 2);
  EXPECT_EQ(buckets[0].totalDisplayMs, 3000);
  EXPECT_EQ(buckets[1].startMs, kDay + 3 * kHourMs);
  EXPECT_EQ(buckets[1].count, 1);  // the entry without a valid time is left out
  // Received one millisecond after the next midnight, so the bar's start is that midnight and not
  // the receive time.
  EXPECT_EQ(buckets[2].startMs, kDay + kDayMs);

  // By day and for P1 alone: 1000 + 4000 = 5000 on the first day, without P2's 2000 and without
  // the entry whose time is "x".
  ASSERT_EQ(queries->Buckets({kDay, kDay + 2 * kDayMs}, "P1", kDayMs, &buckets, &error),
            QueryFailure::kNone);
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0].startMs, kDay);
  EXPECT_EQ(buckets[0].totalDisplayMs, 5000);
  EXPECT_EQ(buckets[1].totalDisplayMs, 8000);
}

TEST_F(SqliteDisplayQueriesTest, EntriesComePagedInReceiveOrderWithTheirTextsAsTheyCame) {
  // Recorded out of order on purpose: the pages must follow the receive time, not the order of
  // insertion.
  Record(kDay + 3000, {Entry("P1", "c.gif", "3")});
  Record(kDay + 1000, {Entry("P1", "a.gif", "1"), Entry("P2", "b.gif", "nan")});
  Record(kDay + 2000, {Entry("P1", "b.gif", "2")});
  auto queries = Queries();
  std::vector<DisplayEntry> entries;
  std::int64_t total = 0;
  std::string error;
  const TimeRange range{kDay, kDay + kDayMs};
  ASSERT_EQ(queries->Entries(range, "", 0, 2, &entries, &total, &error), QueryFailure::kNone)
      << error;
  // The total counts all matching entries, those not valid included, and not just the two on this
  // page.
  EXPECT_EQ(total, 4);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].contentName, "a.gif");
  EXPECT_EQ(entries[0].displayMs, 1);
  EXPECT_TRUE(entries[0].valid);
  EXPECT_EQ(entries[0].reportTime, "2026.12.23 1:2:3");
  EXPECT_EQ(entries[1].placeId, "P2");
  // A time that can't be read leaves displayMs without a value; the entry is still listed, marked
  // as not valid.
  EXPECT_FALSE(entries[1].displayMs.has_value());
  EXPECT_FALSE(entries[1].valid);
  // Skips the two entries received at 1000 and shows those of 2000 and 3000, so the pages neither
  // overlap nor leave a gap.
  ASSERT_EQ(queries->Entries(range, "", 2, 2, &entries, &total, &error), QueryFailure::kNone);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].contentName, "b.gif");
  EXPECT_EQ(entries[1].contentName, "c.gif");
  ASSERT_EQ(queries->Entries(range, "P1", 1, 10, &entries, &total, &error), QueryFailure::kNone);
  EXPECT_EQ(total, 3);
  ASSERT_EQ(entries.size(), 2u);
  // An offset past the end is no error: the page is just empty.
  ASSERT_EQ(queries->Entries(range, "", 10, 10, &entries, &total, &error), QueryFailure::kNone);
  EXPECT_TRUE(entries.empty());
}

TEST_F(SqliteDisplayQueriesTest, EveryStatementReadsThroughAnIndex) {
  Record(kDay, {Entry("P1", "a.gif", "1")});
  auto queries = Queries();
  for (const std::string& plan : queries->QueryPlansForTesting()) {
    // SQLite's plan text names the index a statement uses. The two parts are looked for separately
    // because it may say "USING INDEX" or "USING COVERING INDEX".
    EXPECT_NE(plan.find("USING"), std::string::npos) << plan;
    EXPECT_NE(plan.find("INDEX displays_by_"), std::string::npos) << plan;
  }
}

TEST_F(SqliteDisplayQueriesTest, AQueryPastItsTimeLimitIsInterrupted) {
  std::vector<ADE::DisplayReport> entries;
  // 3000 different places give the query enough work to be caught while it runs. The row limit of
  // 5000 lies above that, so it can't end the query first.
  for (int i = 0; i < 3000; ++i) entries.push_back(Entry("P" + std::to_string(i), "a.gif", "1"));
  Record(kDay, entries);
  auto queries = Queries(std::chrono::milliseconds(0));
  std::vector<PlaceContentSummary> rows;
  bool truncated = false;
  std::string error;
  EXPECT_EQ(queries->Summaries({kDay, kDay + kDayMs}, "", 5000, &rows, &truncated, &error),
            QueryFailure::kTimedOut);
  EXPECT_NE(error.find("ran longer than 0 ms"), std::string::npos) << error;
}

TEST(SqliteDisplayQueriesOpenTest, ADatabaseWithoutTheTablesIsRefused) {
  QuibexTest::TestFolder folder;
  // A valid SQLite file, so opening it as such works and the refusal must come from the tables it
  // lacks.
  Execute(folder.File("other.db"), "CREATE TABLE t(x)");
  std::string error;
  EXPECT_EQ(SqliteDisplayQueries::Open(folder.File("other.db"), std::chrono::seconds(1), &error),
            nullptr);
  EXPECT_NE(error.find("no receive times"), std::string::npos) << error;
}

}  // namespace
}  // namespace AdServer
