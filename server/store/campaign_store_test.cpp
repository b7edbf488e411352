// The campaign store's table of cases (testing/campaign_store_table.cpp) on
// SQLite, what only SQLite does, and the text forms of its items.
#include "server/store/campaign_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>

#include "server/store/campaign_text.h"
#include "server/store/sqlite_statement.h"
#include "server/store/testing/campaign_store_table.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

using test::CampaignStoreTable;

// On a connection of its own, as another process would.
bool ExecuteSqlite(const std::string& path, const std::string& sql, std::string* error) {
  // Opened without SQLITE_OPEN_CREATE, so a wrong path fails instead of making an empty database.
  // SQLite can hand back a handle even when opening fails, so the message is read from it and it
  // is closed in both cases.
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                      ? SqliteExecute(db, sql.c_str(), error)
                      : (*error = sqlite3_errmsg(db), false);
  sqlite3_close(db);
  return ok;
}

const test::CampaignBackend kSqlite = {
    "Sqlite",
    [] {
      // Static, so the folder outlives the single call that returns a path in it. The counter
      // gives each call a fresh file, campaigns0.db, then campaigns1.db, so cases do not see each
      // other's rows.
      static QuibexTest::TestFolder folder;
      static std::atomic<int> count{0};
      return folder.File("campaigns" + std::to_string(count++) + ".db");
    },
    ExecuteSqlite};

INSTANTIATE_TEST_SUITE_P(Sqlite, CampaignStoreTable, ::testing::Values(&kSqlite),
                         [](const auto& info) { return info.param->name; });

TEST(SqliteCampaignStoreTest, OpensOnlyADatabaseFileItCanWrite) {
  std::string error;
  EXPECT_EQ(CampaignStore::Open(":memory:", &error), nullptr);
  EXPECT_NE(error.find(":memory:"), std::string::npos) << error;
  EXPECT_EQ(CampaignStore::Open("/nonexistent/folder/campaigns.db", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/folder"), std::string::npos) << error;
}

// With no other writer the call has to last the full wait and still return true: running out of
// time is not a failure. The steady clock keeps clock adjustments out of the measurement.
TEST(SqliteCampaignStoreTest, WaitForChangeWaitsTheGivenTime) {
  QuibexTest::TestFolder folder;
  std::string error;
  auto store = CampaignStore::Open(folder.File("c.db"), &error);
  ASSERT_NE(store, nullptr) << error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(store->WaitForChange(std::chrono::milliseconds(50), &error)) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(CampaignTextTest, DayFirstTimesGoBothWaysAcrossTheClientsYears) {
  // The cases cover both ends of the range, a second before 1970, where division must round down
  // rather than towards zero, the epoch itself, an ordinary time and the leap day of 2000.
  const std::int64_t kCases[] = {kFirstCampaignMs, -1000,        0,
                                 1236236649000,    951782400000, kLastCampaignMs};
  for (const std::int64_t ms : kCases) {
    SCOPED_TRACE(ms);
    std::int64_t back = 0;
    ASSERT_TRUE(CampaignMsOfDayFirst(CampaignDayFirst(ms), &back));
    EXPECT_EQ(back, ms);
  }
  EXPECT_EQ(CampaignDayFirst(kFirstCampaignMs), "01.01.0001 00:00:00");
  EXPECT_EQ(CampaignDayFirst(-1000), "31.12.1969 23:59:59");
  EXPECT_EQ(CampaignDayFirst(951782400000), "29.02.2000 00:00:00");
  EXPECT_EQ(CampaignDayFirst(kLastCampaignMs), "31.12.9999 23:59:59");
  std::int64_t ms = 0;
  // Mostly one fault apiece: a day missing from a common year, unpadded fields, hour 24, no time,
  // a trailing space, zero or too large parts, and a non-digit.
  for (const char* bad : {"29.02.2001 00:00:00", "1.2.2009 00:00:00", "01.02.2009 24:00:00",
                          "01.02.2009", "01.02.2009 00:00:00 ", "00.01.2009 00:00:00",
                          "01.13.2009 00:00:00", "01.01.0000 00:00:00", "0x.01.2009 00:00:00"}) {
    EXPECT_FALSE(CampaignMsOfDayFirst(bad, &ms)) << bad;
  }
}

}  // namespace
}  // namespace AdServer
