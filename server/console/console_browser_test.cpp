// The console page in a real browser: headless Chromium, driven through
// WebDriver by check_console.py, against the built server holding reports
// with client texts that would be markup if they were not escaped, and
// against a busy store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/console/console_numbers.h"
#include "server/console/testing/console_process.h"
#include "server/store/display_queries.h"
#include "server/store/testing/busy_store.h"
#include "server/testing/server_process.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

// Runs check_console.py with `expect` against `server`, then stops it.
void ExpectTheCheckPasses(test::ConsoleProcess* server, const nlohmann::json& expect) {
  std::ofstream(server->File("expect.json"), std::ios::binary) << expect.dump();
  std::string out;
  const int status =
      test::RunToEnd("/usr/bin/python3", {QUIBEX_CHECK_CONSOLE, server->File("expect.json")},
                     test::ConsoleProcess::kPhrase, &out);
  std::cout << out;
  EXPECT_EQ(status, 0) << out << "\nserver log:\n" << server->Log();
  EXPECT_EQ(server->Stop(), 0) << server->Log();
}

TEST(ConsoleBrowserTest, ThePageShowsTheHeadlineClientTextsAsWrittenAndFiltersInPlace) {
  test::ConsoleProcess server;
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1:0", {"--http-refresh", "1"}, &error)) << error;
  const std::string hostile = "<img src=x onerror=alert(1)>";
  const std::string quoted = "\"Tom & Jerry's\" <b>&amp;</b>.gif";
  ASSERT_TRUE(server.Send(test::ReportBytes(
      "1", {test::ReportEntry(hostile, quoted, "4500", "0.75"),
            test::ReportEntry("DUNVIK_MAINZONE_PAIDGAME_BEFORE", "paid.bmp", "10000", "1"),
            test::ReportEntry("DUNVIK_MAINZONE_FREEGAME_AFTER", "free.bmp", "2000", "0.5")})));
  ASSERT_TRUE(server.Send(test::ReportBytes(
      "2", {test::ReportEntry(hostile, quoted, "500", "0.25"),
            test::ReportEntry(hostile, "plain.gif", "1500", "0.5"),
            test::ReportEntry("DUNVIK_MAINZONE_PAIDGAME_BEFORE", "paid.bmp", "8000", "0.9")})));

  nlohmann::json expect;
  expect["url"] = "http://127.0.0.1:" + std::to_string(server.http_port()) + "/";
  expect["filter_place"] = hostile;
  // A desktop screen and a phone's.
  expect["screens"] = nlohmann::json::array({{{"width", 1400},
                                              {"height", 1000},
                                              {"mobile", false},
                                              {"tables_fit", true},
                                              {"screenshot", QUIBEX_SCREENSHOT_WIDE}},
                                             {{"width", 390},
                                              {"height", 844},
                                              {"mobile", true},
                                              {"screenshot", QUIBEX_SCREENSHOT_PHONE}}});
  expect["headline"] = {{"figure-impressions", "6"},
                        {"figure-display-time", "26.5 s"},
                        {"figure-reports", "6"},
                        {"figure-places", "3"},
                        {"figure-left-out", "0"}};
  expect["places_by_value"] = {"DUNVIK_MAINZONE_PAIDGAME_BEFORE", hostile,
                               "DUNVIK_MAINZONE_FREEGAME_AFTER"};
  expect["rows"] = nlohmann::json::array(
      {{{"place", hostile}, {"content", quoted}, {"count", 2}},
       {{"place", hostile}, {"content", "plain.gif"}, {"count", 1}},
       {{"place", "DUNVIK_MAINZONE_FREEGAME_AFTER"}, {"content", "free.bmp"}, {"count", 1}},
       {{"place", "DUNVIK_MAINZONE_PAIDGAME_BEFORE"}, {"content", "paid.bmp"}, {"count", 2}}});
  ExpectTheCheckPasses(&server, expect);
}

// An operator's busy day at a tenth of its size: 300,000 entries received in
// the last 23 hours (the default range is the last 24), made in a moment
// rather than sent, so that the suite stays quick. The page shows its
// headline and refreshes with it within the console's query budget: a
// request whose queries ran past it would answer with an error instead.
TEST(ConsoleBrowserTest, ThePageOfABusyDayShowsItsFiguresAndRefreshesWithinTheQueryBudget) {
  QuibexTest::TestFolder folder;
  const std::string db = folder.File("busy.db");
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  test::BusyStore shape;
  shape.messages = 75000;
  shape.from_ms = now - 23 * kHourMs;
  shape.to_ms = now - 60000;
  std::string error;
  ASSERT_TRUE(test::MakeBusyStore(db, shape, &error)) << error;
  const std::int64_t entries = 4 * shape.messages;
  std::int64_t display_ms = 0;
  for (std::int64_t k = 0; k < entries; ++k) display_ms += test::BusyStoreDisplayMs(k);

  test::ConsoleProcess server(db);
  ASSERT_TRUE(server.Start("127.0.0.1:0", {"--http-refresh", "1"}, &error)) << error;
  nlohmann::json expect;
  expect["url"] = "http://127.0.0.1:" + std::to_string(server.http_port()) + "/";
  expect["busy"] = true;
  expect["headline"] = {{"figure-impressions", CountText(entries)},
                        {"figure-display-time", DurationText(display_ms)},
                        {"figure-reports", CountText(entries)},
                        {"figure-places", CountText(shape.places)},
                        {"figure-left-out", "0"}};
  ExpectTheCheckPasses(&server, expect);
}

}  // namespace
}  // namespace AdServer
