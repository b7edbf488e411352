// The console's HTTP listener in this process, on a real store in a
// temporary folder.
#include "server/console/console_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

#include "server/store/display_queries.h"
#include "server/store/report_store.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

TEST(ConsoleServerTest, StopRightAfterStartEndsTheListenerEveryTime) {
  QuibexTest::TestFolder folder;
  const std::string db = folder.File("reports.db");
  std::string error;
  ASSERT_NE(ReportStore::Open(db, &error), nullptr) << error;
  std::unique_ptr<DisplayQueries> queries = OpenDisplayQueries(db, std::chrono::seconds(5), &error);
  ASSERT_NE(queries, nullptr) << error;
  ConsoleMetrics metrics({});
  // Stop straight after Start finds the listener running and ends it.
  for (int i = 0; i < 50; ++i) {
    ConsoleServer console(queries.get(), &metrics, nullptr, ConsoleOptions());
    ASSERT_TRUE(console.Start(&error)) << error;
    console.Stop();
  }
  // Started once more, it answers until stopped.
  ConsoleServer console(queries.get(), &metrics, nullptr, ConsoleOptions());
  ASSERT_TRUE(console.Start(&error)) << error;
  httplib::Client client("127.0.0.1", console.port());
  client.set_read_timeout(std::chrono::seconds(30));
  auto answer = client.Get("/metrics");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  console.Stop();
  EXPECT_FALSE(client.Get("/metrics"));
}

}  // namespace
}  // namespace AdServer
