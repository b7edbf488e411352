// The campaign store's table of cases on a PostgreSQL server that this test
// program starts, and what only PostgreSQL does: the notice of a change
// that wakes another instance's wait, and a connection made again after
// the server was away.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "server/store/campaign_store.h"
#include "server/store/postgres_connection.h"
#include "server/store/testing/campaign_store_table.h"
#include "server/store/testing/postgres_server.h"

namespace AdServer {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::CampaignStoreTable;

bool ExecutePostgres(const std::string& uri, const std::string& sql, std::string* error) {
  test::PostgresProcess* server = test::PostgresForTesting();
  return server != nullptr && server->Sql(test::DatabaseOf(uri), sql, error);
}

const test::CampaignBackend kPostgres = {"Postgres", test::FreshPostgresDatabase, ExecutePostgres};

INSTANTIATE_TEST_SUITE_P(Postgres, CampaignStoreTable, ::testing::Values(&kPostgres),
                         [](const auto& info) { return info.param->name; });

class PostgresCampaignStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::PostgresForTesting();
    ASSERT_NE(server_, nullptr) << test::PostgresStartErrorForTesting();
    uri_ = test::FreshPostgresDatabase();
    ASSERT_FALSE(uri_.empty());
  }
  void TearDown() override {
    std::string error;
    if (server_ != nullptr && !server_->Sql("postgres", "SELECT 1", nullptr)) {
      EXPECT_TRUE(server_->Resume(&error)) << error;
    }
  }

  test::PostgresProcess* server_ = nullptr;
  std::string uri_;
};

TEST_F(PostgresCampaignStoreTest, AChangeWakesAnotherStoresWaitAndARefusalDoesNot) {
  std::string error;
  auto watcher = CampaignStore::Open(uri_, &error);
  ASSERT_NE(watcher, nullptr) << error;
  auto changer = CampaignStore::Open(uri_, &error);
  ASSERT_NE(changer, nullptr) << error;
  // A refused change sends nothing: the wait runs its whole time.
  ASSERT_EQ(changer->AddBanner("../a.gif", "b", 100, "t", &error), CampaignResult::kRefused);
  ASSERT_EQ(changer->RemoveBanner("none.gif", "t", &error), CampaignResult::kRefused);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(watcher->WaitForChange(milliseconds(300), &error)) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));

  // A wait far longer than the test's bound ends with the change.
  std::string wait_error;
  auto woken = std::async(std::launch::async, [&] {
    return watcher->WaitForChange(std::chrono::minutes(10), &wait_error);
  });
  ASSERT_EQ(changer->AddBanner("a.gif", "GIF89a", 100, "t", &error), CampaignResult::kDone)
      << error;
  ASSERT_EQ(woken.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_TRUE(woken.get()) << wait_error;
  std::int64_t version = 0;
  ASSERT_TRUE(watcher->Version(&version, &error)) << error;
  EXPECT_EQ(version, 1);
}

TEST_F(PostgresCampaignStoreTest, AConnectionLostWhileTheServerIsAwayIsMadeAgain) {
  std::string error;
  auto store = CampaignStore::Open(uri_, &error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_EQ(store->AddBanner("a.gif", "GIF89a", 100, "t", &error), CampaignResult::kDone) << error;
  ASSERT_TRUE(server_->Stop(&error)) << error;
  ASSERT_TRUE(server_->Resume(&error)) << error;
  // The wait finds the connection lost, or returns at once on a new one.
  store->WaitForChange(milliseconds(100), &error);
  std::int64_t version = 0;
  bool read = store->Version(&version, &error);
  for (int i = 0; !read && i < 50; ++i) read = store->Version(&version, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(version, 1);
  EXPECT_EQ(store->AddBanner("b.gif", "GIF89a", 100, "t", &error), CampaignResult::kDone) << error;
}

TEST_F(PostgresCampaignStoreTest, AChangeThatWaitedTooLongForTheLockFailsAndTheNextOneIsDone) {
  std::string error;
  auto store = CampaignStore::Open(uri_, &error);
  ASSERT_NE(store, nullptr) << error;
  // Another instance's change, frozen while it holds the change lock.
  PGconn* holder = PgConnect(uri_, 5, "", &error);
  ASSERT_NE(holder, nullptr) << error;
  PgResult locked(PQexec(holder, "BEGIN; SELECT version FROM campaign_version FOR UPDATE"));
  ASSERT_EQ(PQresultStatus(locked.get()), PGRES_TUPLES_OK) << PgErrorText(holder);
  EXPECT_EQ(store->AddBanner("a.gif", "GIF89a", 100, "t", &error), CampaignResult::kFailed);
  EXPECT_NE(error.find("lock"), std::string::npos) << error;
  PgResult ended(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  // The failed transaction is gone with its lock wait: the connection serves on.
  std::int64_t version = -1;
  ASSERT_TRUE(store->Version(&version, &error)) << error;
  EXPECT_EQ(version, 0);
  EXPECT_EQ(store->AddBanner("a.gif", "GIF89a", 100, "t", &error), CampaignResult::kDone) << error;
  ASSERT_TRUE(store->Version(&version, &error)) << error;
  EXPECT_EQ(version, 1);
}

}  // namespace
}  // namespace AdServer
