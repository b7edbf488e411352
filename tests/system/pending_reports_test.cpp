// Reports left pending by earlier runs, delivered by the plug-in's code
// (linked with the real service) to the reference ad server, which records
// them in its SQLite store: every one arrives, and arrives once. The engine
// polls every millisecond so that the run stays short; with the default
// timings each report waits for the worker's next 50 ms poll. Each
// acknowledgement rewrites the list, so the run grows faster than the count:
// 2,000 by default, QUIBEX_PENDING_REPORTS=10000 for the long measuring run.
// Linux only (the reference server).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ade/message_handler.h"
#include "ade/testing/new_report.h"
#include "cipher/passphrase_cipher.h"
#include "plugin/entry_points.h"
#include "plugin/testing/host_hooks.h"
#include "plugin/testing/scoped_environment.h"
#include "server/testing/server_process.h"
#include "service/service.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "tools/sample_host/sample_zone.h"

namespace {

using Clock = std::chrono::steady_clock;
using QuibexTest::WaitUntil;

constexpr char kPassPhrase[] = "pending reports test phrase 7c1";

int PendingCount() {
  const char* count = std::getenv("QUIBEX_PENDING_REPORTS");  // NOLINT(concurrency-mt-unsafe)
  return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 2000;
}

// Each report id in the server's store with the number of its rows; empty
// when the store cannot be read (yet).
std::vector<std::pair<std::string, int>> RecordedIds(const std::string& db_path) {
  std::vector<std::pair<std::string, int>> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT report_id, COUNT(*) FROM report_messages GROUP BY report_id "
                           "ORDER BY report_id",
                           -1, &query, nullptr) == SQLITE_OK) {
      while (sqlite3_step(query) == SQLITE_ROW) {
        const unsigned char* id = sqlite3_column_text(query, 0);
        ids.emplace_back(id != nullptr ? reinterpret_cast<const char*>(id) : "",
                         sqlite3_column_int(query, 1));
      }
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return ids;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PendingReportsTest, ThousandsOfStoredReportsReachTheServersStoreExactlyOnce) {
  const int kPending = PendingCount();
  QUIBEX::test::HostReset host;
  QuibexTest::TestFolder folder;
  QUIBEX::test::ScopedEnvironment env;
  Transport::SetPassPhrase(kPassPhrase);
  std::string error;
  ASSERT_TRUE(SampleHost::WriteSampleZone(folder.File("zone"), &error)) << error;
  const std::string data = folder.File("data");
  std::filesystem::create_directories(data);
  const std::vector<std::string> stored = ADE::test::StoreEarlierReports(data, kPending);
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kPending));

  AdServer::test::ServerProcess server;
  const std::string db = folder.File("reports.db");
  ASSERT_TRUE(server.Start(QUIBEX_SERVER_PATH,
                           {"--port", "0", "--zone", folder.File("zone") + "/sample.zone",
                            "--banners", folder.File("zone") + "/banners", "--db", db},
                           kPassPhrase, folder.File("server.log"), &error))
      << error;
  env.Set("QUIBEX_SERVER", "");
  env.Set("QUIBEX_PASSPHRASE", kPassPhrase);
  env.Set("QUIBEX_LOCAL_PORT", std::to_string(server.port()));
  env.Set("QUIBEX_DATA_DIR", data);
  ADE::MessageHandlerTimings timings;
  timings.poll_period = std::chrono::milliseconds(1);
  timings.local_connect_polls = 2000;
  timings.reply_polls = 10000;
  QUIBEX::SetServiceTimingsForTesting(timings);
  QUIBEX::test::LogCapture log;

  const Clock::time_point start = Clock::now();
  InitQuibex("pending reports");
  const double initMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Generous: 2,000 take about 10 s on an idle machine.
  const bool all = WaitUntil([&] { return RecordedIds(db).size() >= stored.size(); },
                             std::chrono::seconds(std::max(90, kPending / 20)));
  const double deliveredS = std::chrono::duration<double>(Clock::now() - start).count();
  // The last acknowledgements are applied to the list soon after.
  EXPECT_TRUE(WaitUntil([&] { return ReadText(data + "/ri_REPORTS").empty(); }));
  UninitQuibex();
  QUIBEX::SetServiceTimingsForTesting(ADE::MessageHandlerTimings());
  std::printf("%d pending reports: InitQuibex %.1f ms, all in the server's store after %.1f s\n",
              kPending, initMs, deliveredS);
  EXPECT_TRUE(all) << RecordedIds(db).size() << " of " << kPending << " recorded";

  const std::vector<std::pair<std::string, int>> recorded = RecordedIds(db);
  std::set<std::string> ids;
  for (const auto& id : recorded) {
    EXPECT_EQ(id.second, 1) << id.first << " recorded " << id.second << " times";
    ids.insert(id.first);
  }
  EXPECT_EQ(ids, std::set<std::string>(stored.begin(), stored.end()));
  EXPECT_EQ(server.StopWith(SIGTERM), 0) << server.Log();
  Transport::ClearPassPhrase();
}

}  // namespace
