// The campaign pages in a real browser: headless Chromium, driven through
// WebDriver by check_campaigns.py, signs in, uploads a banner and adds an
// item that shows it; then the store holds both, and the change log the
// browser's session and address.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/console/console_server.h"
#include "server/console/testing/memory_campaign_store.h"
#include "server/store/display_queries.h"
#include "server/store/report_store.h"
#include "server/testing/server_process.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

// A 1x1 PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    69);
const char kToken[] = "campaign-browser-test-token-0123456789abcdef";

TEST(CampaignBrowserTest, ABannerAndAnItemAddedThroughThePagesAreStoredAndLogged) {
  QuibexTest::TestFolder folder;
  std::string error;
  const std::string db = folder.File("reports.db");
  ASSERT_NE(ReportStore::Open(db, &error), nullptr) << error;
  std::unique_ptr<DisplayQueries> queries = OpenDisplayQueries(db, std::chrono::seconds(5), &error);
  ASSERT_NE(queries, nullptr) << error;
  ConsoleMetrics metrics({});
  test::MemoryCampaignStore store;
  ConsoleOptions options;
  options.token = kToken;
  options.campaigns = &store;
  options.max_banner_bytes = 1 << 20;
  ConsoleServer console(queries.get(), &metrics, nullptr, options);
  ASSERT_TRUE(console.Start(&error)) << error;

  std::ofstream(folder.File("upload.png"), std::ios::binary) << kPng;
  nlohmann::json expect;
  expect["url"] = "http://127.0.0.1:" + std::to_string(console.port()) + "/";
  expect["token"] = kToken;
  expect["file"] = folder.File("upload.png");
  expect["banner"] = "browser_banner.png";
  expect["zone"] = "BROWSERZONE";
  expect["place"] = "BROWSER_PLACE_BEFORE";
  expect["address"] = "127.0.0.1";
  expect["screenshot"] = QUIBEX_SCREENSHOT_CAMPAIGNS;
  std::ofstream(folder.File("expect.json"), std::ios::binary) << expect.dump();

  std::string out;
  const int status = test::RunToEnd("/usr/bin/python3",
                                    {QUIBEX_CHECK_CAMPAIGNS, folder.File("expect.json")}, "", &out);
  std::cout << out;
  EXPECT_EQ(status, 0) << out;

  CampaignSnapshot snapshot;
  ASSERT_TRUE(store.Snapshot(&snapshot, &error)) << error;
  ASSERT_EQ(snapshot.banners.count("browser_banner.png"), 1u);
  EXPECT_EQ(snapshot.banners["browser_banner.png"].bytes, kPng);
  ASSERT_EQ(snapshot.zones["BROWSERZONE"].size(), 1u);
  EXPECT_EQ(snapshot.zones["BROWSERZONE"][0].place, "BROWSER_PLACE_BEFORE");
  EXPECT_EQ(snapshot.zones["BROWSERZONE"][0].content, "browser_banner.png");
  console.Stop();
}

}  // namespace
}  // namespace AdServer
