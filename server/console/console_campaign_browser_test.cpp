// The campaign pages in a real browser: headless Chromium, driven through
// WebDriver by check_campaigns.py against the built quibex-server, signs in,
// uploads a banner and adds an item that shows it; then the server's
// campaign store holds both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/console/testing/console_process.h"
#include "server/store/campaign_store.h"
#include "server/testing/server_process.h"

namespace AdServer {
namespace {

namespace fs = std::filesystem;

// A 1x1 PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    69);
const char kToken[] = "campaign-browser-test-token-0123456789abcdef";

TEST(CampaignBrowserTest, ABannerAndAnItemAddedThroughThePagesAreStoredAndLogged) {
  test::ConsoleProcess server;
  std::ofstream(server.File("token"), std::ios::binary) << kToken << "\n";
  fs::permissions(server.File("token"), fs::perms::owner_read | fs::perms::owner_write);
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1:0", {"--http-token-file", server.File("token")}, &error))
      << error;

  std::ofstream(server.File("upload.png"), std::ios::binary) << kPng;
  nlohmann::json expect;
  expect["url"] = "http://127.0.0.1:" + std::to_string(server.http_port()) + "/";
  expect["token"] = kToken;
  expect["file"] = server.File("upload.png");
  expect["banner"] = "browser_banner.png";
  expect["zone"] = "BROWSERZONE";
  expect["place"] = "BROWSER_PLACE_BEFORE";
  expect["address"] = "127.0.0.1";
  expect["screenshot"] = QUIBEX_SCREENSHOT_CAMPAIGNS;
  std::ofstream(server.File("expect.json"), std::ios::binary) << expect.dump();

  std::string out;
  const int status =
      test::RunToEnd("/usr/bin/python3", {QUIBEX_CHECK_CAMPAIGNS, server.File("expect.json")},
                     test::ConsoleProcess::kPhrase, &out);
  std::cout << out;
  EXPECT_EQ(status, 0) << out << "\nserver log:\n" << server.Log();

  std::unique_ptr<CampaignStore> store = CampaignStore::Open(server.Db(), &error);
  ASSERT_NE(store, nullptr) << error;
  CampaignSnapshot snapshot;
  ASSERT_TRUE(store->Snapshot(&snapshot, &error)) << error;
  ASSERT_EQ(snapshot.banners.count("browser_banner.png"), 1u);
  EXPECT_EQ(snapshot.banners["browser_banner.png"].bytes, kPng);
  ASSERT_EQ(snapshot.zones["BROWSERZONE"].size(), 1u);
  EXPECT_EQ(snapshot.zones["BROWSERZONE"][0].place, "BROWSER_PLACE_BEFORE");
  EXPECT_EQ(snapshot.zones["BROWSERZONE"][0].content, "browser_banner.png");
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace AdServer
