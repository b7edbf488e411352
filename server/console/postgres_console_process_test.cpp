// The console of the built quibex-server on a PostgreSQL report store that
// this test program starts: after a scripted run of reports, its summary
// equals "quibex-server reports" on the same database.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "server/console/testing/console_process.h"
#include "server/store/testing/postgres_server.h"

namespace AdServer {
namespace {

TEST(PostgresConsoleProcessTest, TheSummaryEqualsTheReportsTableOfTheSameDatabase) {
  ASSERT_NE(test::PostgresForTesting(), nullptr) << test::PostgresStartErrorForTesting();
  const std::string uri = test::FreshPostgresDatabase();
  ASSERT_FALSE(uri.empty());
  test::ConsoleProcess server(uri);
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1:0", {}, &error)) << error;
  const char kHostilePlace[] = "<img src=x onerror=alert(1)>";
  const std::string first = test::ReportBytes(
      "1", {test::ReportEntry("P1", "a.gif", "1000", "0.5"),
            test::ReportEntry(kHostilePlace, "\"Tom & Jerry's\".gif", "2500", "0.75")});
  EXPECT_TRUE(server.Send(first));
  EXPECT_TRUE(server.Send(
      test::ReportBytes("2", {test::ReportEntry("P1", "a.gif", "3000", "0.25"),
                              test::ReportEntry("P1", "a.gif", "not a number", "0.5")})));
  EXPECT_TRUE(server.Send(first));  // a duplicate, acknowledged again

  httplib::Client http("127.0.0.1", server.http_port());
  http.set_read_timeout(std::chrono::seconds(30));
  auto summary = http.Get("/api/v1/summary?from=2000-01-01&to=2100-01-01");
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->status, 200) << summary->body;
  std::string csv;
  ASSERT_EQ(test::RunToEnd(test::ConsoleProcess::Program(), {"reports", "--db", uri, "--csv"},
                           test::ConsoleProcess::kPhrase, &csv),
            0)
      << csv;
  EXPECT_EQ(test::SummaryDifference(summary->body, csv), "");
  EXPECT_NE(summary->body.find("\"totals\":{\"count\":3,"), std::string::npos) << summary->body;

  auto entries = http.Get("/api/v1/entries?from=2000-01-01&to=2100-01-01&place=P1&format=csv");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->status, 200) << entries->body;
  // The entry whose display time is no number, with the numbers it has.
  EXPECT_NE(entries->body.find(",P1,a.gif,,0.5,0.5,0,2026.12.23 1:2:3,DUNVIKCOMMON"),
            std::string::npos)
      << entries->body;
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace AdServer
