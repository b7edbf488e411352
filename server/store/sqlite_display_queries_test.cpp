// The console's query table against SQLite, and what only the SQLite
// queries do: their query plans and their time limit.
#include "server/store/sqlite_display_queries.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include "server/store/testing/display_queries_table.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

using test::DisplayQueriesTable;
using test::Entry;
using test::kDay;

// Each call names a new file (reports0.db, reports1.db, ...) in one folder that lives as long as
// the process, so no two calls share a database.
std::string FreshSqliteLocation() {
  static QuibexTest::TestFolder folder;
  static std::atomic<int> count{0};
  return folder.File("reports" + std::to_string(count++) + ".db");
}

// Works on a connection of its own. The error text belongs to SQLite, so it is copied before the
// message is freed and the handle closed; a failed open can still leave a handle, hence the close
// on both paths.
bool ExecuteSqlite(const std::string& path, const std::string& sql, std::string* error) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  char* message = nullptr;
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok) *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_close(db);
  return ok;
}

const test::DisplayQueriesBackend kSqlite = {"Sqlite", FreshSqliteLocation, ExecuteSqlite};

INSTANTIATE_TEST_SUITE_P(Sqlite, DisplayQueriesTable, ::testing::Values(&kSqlite),
                         [](const auto& info) { return info.param->name; });

class SqliteDisplayQueriesTest : public DisplayQueriesTable {
 protected:
  // A failed open is recorded but does not stop the test, so callers assert on the pointer before
  // using it.
  std::unique_ptr<SqliteDisplayQueries> SqliteQueries(std::chrono::milliseconds limit) {
    std::string error;
    auto queries = SqliteDisplayQueries::Open(location_, limit, &error);
    EXPECT_NE(queries, nullptr) << error;
    return queries;
  }
};

// The derived fixture is a suite of its own: the instantiation above does not run its tests.
INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteDisplayQueriesTest, ::testing::Values(&kSqlite),
                         [](const auto& info) { return info.param->name; });

TEST_P(SqliteDisplayQueriesTest, EveryStatementReadsThroughAnIndex) {
  // The queries open the database read-only and need its schema, so something must be recorded
  // first.
  Record(kDay, {Entry("P1", "a.gif", "1")});
  auto queries = SqliteQueries(std::chrono::seconds(10));
  ASSERT_NE(queries, nullptr);
  const std::vector<std::string> plans = queries->QueryPlansForTesting();
  // The bounds in the loop rest on this count and on the statements' order: 0 to 4, then 5 to 8,
  // then 9 and 10. Adding or moving a statement means changing them too.
  ASSERT_EQ(plans.size(), 11u);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::string& plan = plans[i];
    EXPECT_NE(plan.find("USING"), std::string::npos) << plan;
    EXPECT_NE(plan.find("INDEX displays_by_"), std::string::npos) << plan;
    // Walking a whole index fails here as well, since SQLite words that as "SCAN displays USING
    // ..."; a range read is a "SEARCH".
    EXPECT_EQ(plan.find("SCAN displays "), std::string::npos) << plan;
    // The summaries, places and bars (the first five) and the counts (the
    // last two) read the partial slots' rows from the index alone and the
    // whole slots, hours and days by the roll-ups' key or place index.
    if (i < 5 || i >= 9) {
      EXPECT_NE(plan.find("COVERING INDEX displays_by_"), std::string::npos) << plan;
      EXPECT_NE(plan.find("display_hours USING"), std::string::npos) << plan;
      EXPECT_NE(plan.find("display_days USING"), std::string::npos) << plan;
      EXPECT_NE(plan.find("display_slots USING"), std::string::npos) << plan;
      // The underscore makes one check cover all three roll-up tables.
      EXPECT_EQ(plan.find("SCAN display_"), std::string::npos) << plan;
    }
  }
}

TEST_P(SqliteDisplayQueriesTest, AQueryPastItsTimeLimitIsInterrupted) {
  std::vector<ADE::DisplayReport> entries;
  // Distinct places give 3000 groups, below the 5000 rows allowed, so the row cap is not what ends
  // the query. SQLite calls a progress callback only after a number of steps, so a tiny table
  // could finish before the limit is noticed.
  for (int i = 0; i < 3000; ++i) entries.push_back(Entry("P" + std::to_string(i), "a.gif", "1"));
  Record(kDay, entries);
  auto queries = SqliteQueries(std::chrono::milliseconds(0));
  ASSERT_NE(queries, nullptr);
  std::vector<DisplaySummary> rows;
  bool truncated = false;
  std::string error;
  EXPECT_EQ(queries->Summaries({kDay, kDay + kDayMs}, "", 5000, &rows, &truncated, &error),
            QueryFailure::kTimedOut);
  EXPECT_NE(error.find("ran longer than 0 ms"), std::string::npos) << error;
}

}  // namespace
}  // namespace AdServer
