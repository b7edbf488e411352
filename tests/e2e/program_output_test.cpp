// What the programs print where nothing of the moment enters: each
// program's --help, --version and answer to an unknown option (standard
// output, standard error, exit status), and the server's "reports" table,
// its CSV and the console's JSON summary on one fixed database. Each is
// compared byte for byte with the file in golden/ that holds it, so that a
// change of the code around them that should change nothing shows here.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/console/testing/console_process.h"
#include "server/store/display_hours.h"
#include "server/testing/server_process.h"

namespace AdServer {
namespace {

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(QUIBEX_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProgramCase {
  const char* name;     // the golden files' stem
  const char* program;  // the built program
};

const ProgramCase kPrograms[] = {
    {"quibex-server", QUIBEX_SERVER_PATH},
    {"quibex-store", QUIBEX_STORE_PATH},
    {"quibex-host", QUIBEX_HOST_PATH},
    {"quibex-sample-zone", QUIBEX_SAMPLE_ZONE_PATH},
};

const char* const kArguments[] = {"--help", "--version", "--no-such-option"};

class ProgramTextTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTextTest, HelpVersionAndUnknownOptionPrintTheRecordedTexts) {
  for (const char* argument : kArguments) {
    SCOPED_TRACE(argument);
    const std::string stem = std::string(GetParam().name) + argument;
    std::string out;
    std::string err;
    const int status = test::RunToEnd(GetParam().program, {argument}, "", &out, &err);
    EXPECT_EQ(std::to_string(status) + "\n", Golden(stem + ".rc"));
    EXPECT_EQ(out, Golden(stem + ".out"));
    EXPECT_EQ(err, Golden(stem + ".err"));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTextTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (*c != '-') name += *c;
                           }
                           return name;
                         });

// Sets every time of the server's own in the database to fixed values, so
// that the outputs below depend on the reports alone; the roll-ups are
// made again from the moved entries.
bool FixReceiveTimes(const std::string& db) {
  sqlite3* handle = nullptr;
  const std::string sql = std::string(
                              "UPDATE displays SET received_ms = 1798000000000 + 1000 * position;"
                              "UPDATE report_messages SET received_at = '2026-12-24 10:00:00';") +
                          AdServer::RefillRollUpsSql(false);
  bool ok = sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
            sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(handle);
  return ok;
}

TEST(ProgramOutputTest, ReportsTableCsvAndConsoleSummaryOfAFixedDatabase) {
  test::ConsoleProcess server;
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1:0", {}, &error)) << error;
  const std::string first = test::ReportBytes(
      "1", {test::ReportEntry("P1", "a.gif", "1000", "0.5"),
            test::ReportEntry("<img src=x>", "\"Tom & Jerry's\", the,file", "2500", "0.75")});
  ASSERT_TRUE(server.Send(first));
  ASSERT_TRUE(
      server.Send(test::ReportBytes("2", {test::ReportEntry("P1", "a.gif", "3000", "0.25"),
                                          test::ReportEntry("P1", "a.gif", "not a number", "0.5"),
                                          test::ReportEntry("P2", "b.gif", "4294967295", "1")})));
  ASSERT_TRUE(server.Send(first));  // a duplicate
  ASSERT_EQ(server.Stop(), 0) << server.Log();
  ASSERT_TRUE(FixReceiveTimes(server.Db()));

  std::string table;
  std::string err;
  ASSERT_EQ(test::RunToEnd(test::ConsoleProcess::Program(), {"reports", "--db", server.Db()},
                           test::ConsoleProcess::kPhrase, &table, &err),
            0)
      << err;
  EXPECT_EQ(table, Golden("reports.txt"));
  EXPECT_EQ(err, "");
  std::string csv;
  ASSERT_EQ(
      test::RunToEnd(test::ConsoleProcess::Program(), {"reports", "--db", server.Db(), "--csv"},
                     test::ConsoleProcess::kPhrase, &csv, &err),
      0)
      << err;
  EXPECT_EQ(csv, Golden("reports.csv"));

  ASSERT_TRUE(server.Start("127.0.0.1:0", {}, &error)) << error;
  httplib::Client http("127.0.0.1", server.http_port());
  http.set_read_timeout(std::chrono::seconds(30));
  auto summary = http.Get("/api/v1/summary?from=2026-01-01&to=2028-01-01");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->status, 200);
  EXPECT_EQ(summary->body, Golden("summary.json"));
  auto place = http.Get("/api/v1/summary?from=2026-01-01&to=2028-01-01&place=P1");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->body, Golden("summary-P1.json"));
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace AdServer
