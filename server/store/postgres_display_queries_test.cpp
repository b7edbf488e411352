// The console's query table against a PostgreSQL server that this test
// program starts, and what only the PostgreSQL queries do: their plans, the
// server's statement time limit, and a database server that goes away and
// comes back.
#include "server/store/postgres_display_queries.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "server/store/testing/display_queries_table.h"
#include "server/store/testing/postgres_server.h"

namespace AdServer {
namespace {

using test::DisplayQueriesTable;
using test::Entry;
using test::kDay;
using test::PostgresForTesting;

bool ExecutePostgres(const std::string& uri, const std::string& sql, std::string* error) {
  test::PostgresProcess* server = PostgresForTesting();
  if (server == nullptr) {
    *error = "no PostgreSQL server: " + test::PostgresStartErrorForTesting();
    return false;
  }
  return server->Sql(test::DatabaseOf(uri), sql, error);
}

const test::DisplayQueriesBackend kPostgres = {"Postgres", test::FreshPostgresDatabase,
                                               ExecutePostgres};

INSTANTIATE_TEST_SUITE_P(Postgres, DisplayQueriesTable, ::testing::Values(&kPostgres),
                         [](const auto& info) { return info.param->name; });

class PostgresDisplayQueriesTest : public DisplayQueriesTable {
 protected:
  void TearDown() override {
    // A case that stopped the server leaves it running for the next.
    test::PostgresProcess* server = PostgresForTesting();
    std::string error;
    if (server != nullptr && !server->Sql("postgres", "SELECT 1", nullptr)) {
      EXPECT_TRUE(server->Resume(&error)) << error;
    }
  }
  std::unique_ptr<PostgresDisplayQueries> PostgresQueries(std::chrono::milliseconds limit) {
    std::string error;
    auto queries = PostgresDisplayQueries::Open(location_, limit, &error);
    EXPECT_NE(queries, nullptr) << error;
    return queries;
  }
};

INSTANTIATE_TEST_SUITE_P(Postgres, PostgresDisplayQueriesTest, ::testing::Values(&kPostgres),
                         [](const auto& info) { return info.param->name; });

TEST_P(PostgresDisplayQueriesTest, EveryStatementCanReadThroughAReceiveTimeIndex) {
  Record(kDay, {Entry("P1", "a.gif", "1")});
  auto queries = PostgresQueries(std::chrono::seconds(10));
  ASSERT_NE(queries, nullptr);
  const std::vector<std::string> plans = queries->QueryPlansForTesting();
  EXPECT_EQ(plans.size(), 11u);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::string& plan = plans[i];
    EXPECT_NE(plan.find("Index"), std::string::npos) << plan;
    EXPECT_NE(plan.find("displays_by_"), std::string::npos) << plan;
    // The summaries, places and bars (the first five) and the counts (the
    // last two) read the partial slots' rows from the index alone, and the
    // roll-ups for the rest.
    if (i < 5 || i >= 9) {
      EXPECT_NE(plan.find("Index Only Scan using displays_by_"), std::string::npos) << plan;
      EXPECT_NE(plan.find("on display_hours"), std::string::npos) << plan;
      EXPECT_NE(plan.find("on display_days"), std::string::npos) << plan;
      EXPECT_NE(plan.find("on display_slots"), std::string::npos) << plan;
    }
  }
}

TEST_P(PostgresDisplayQueriesTest, AQueryPastItsTimeLimitIsCancelledAndTheNextOneRuns) {
  Record(kDay, {Entry("P1", "a.gif", "1")});
  auto queries = PostgresQueries(std::chrono::milliseconds(200));
  ASSERT_NE(queries, nullptr);
  // Another session holds the table, so that the query waits past its limit.
  PGconn* holder = PQconnectdb(location_.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  PQclear(PQexec(holder, "BEGIN; LOCK TABLE displays IN ACCESS EXCLUSIVE MODE"));
  std::vector<DisplaySummary> rows;
  bool truncated = false;
  std::string error;
  const TimeRange range{kDay, kDay + kDayMs};
  EXPECT_EQ(queries->Summaries(range, "", 10, &rows, &truncated, &error), QueryFailure::kTimedOut);
  EXPECT_NE(error.find("ran longer than 200 ms"), std::string::npos) << error;
  PQclear(PQexec(holder, "COMMIT"));
  PQfinish(holder);
  ASSERT_EQ(queries->Summaries(range, "", 10, &rows, &truncated, &error), QueryFailure::kNone)
      << error;
  EXPECT_EQ(rows.size(), 1u);
}

TEST_P(PostgresDisplayQueriesTest, WhileTheServerIsAwayQueriesFailAndAnswerAgainOnceItIsBack) {
  Record(kDay, {Entry("P1", "a.gif", "1")});
  // Both connected before the server goes; only the first asks meanwhile.
  auto asking = PostgresQueries(std::chrono::seconds(5));
  auto quiet = PostgresQueries(std::chrono::seconds(5));
  ASSERT_NE(asking, nullptr);
  ASSERT_NE(quiet, nullptr);
  std::vector<std::string> places;
  std::string error;
  const TimeRange range{kDay, kDay + kDayMs};
  ASSERT_EQ(quiet->Places(range, 10, &places, &error), QueryFailure::kNone) << error;
  test::PostgresProcess* server = PostgresForTesting();
  ASSERT_TRUE(server->Stop(&error)) << error;
  // Opened while away: no error yet, the queries connect when they can.
  auto opened_away = PostgresQueries(std::chrono::seconds(5));
  ASSERT_NE(opened_away, nullptr);
  for (DisplayQueries* q : {static_cast<DisplayQueries*>(asking.get()),
                            static_cast<DisplayQueries*>(opened_away.get())}) {
    EXPECT_EQ(q->Places(range, 10, &places, &error), QueryFailure::kFailed);
    EXPECT_NE(error.find("cannot read the reports: the database is away"), std::string::npos)
        << error;
  }

  // The quiet one finds its connection lost by the restart and answers on a
  // new one at its first question.
  ASSERT_TRUE(server->Resume(&error)) << error;
  for (DisplayQueries* q :
       {static_cast<DisplayQueries*>(quiet.get()), static_cast<DisplayQueries*>(asking.get()),
        static_cast<DisplayQueries*>(opened_away.get())}) {
    places.clear();
    ASSERT_EQ(q->Places(range, 10, &places, &error), QueryFailure::kNone) << error;
    EXPECT_EQ(places, std::vector<std::string>{"P1"});
  }
}

TEST(PostgresDisplayQueriesOpenTest, AUriWithAPasswordIsRefusedBeforeAnyConnection) {
  std::string error;
  EXPECT_EQ(PostgresDisplayQueries::Open("postgresql://u:secret@127.0.0.1:1/db",
                                         std::chrono::seconds(1), &error),
            nullptr);
  EXPECT_NE(error.find("carries a password"), std::string::npos) << error;
}

}  // namespace
}  // namespace AdServer
