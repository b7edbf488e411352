// The campaign pages in a real browser: headless Chromium, driven through
// WebDriver by check_campaigns.py against the built quibex-server serving
// its database's zones, signs in, uploads a banner and adds an item that
// shows it; then the server's campaign store holds both, and the plug-in, in
// the sample host against the server, receives that banner for its showing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/console/testing/console_process.h"
#include "server/store/campaign_store.h"
#include "server/testing/server_process.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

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
  server.ServeTheStore();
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
  // The plug-in's zone, and the place of a paid game's showing before it.
  expect["zone"] = "DUNVIKCOMMON_MAINZONE";
  expect["place"] = "DUNVIK_MAINZONE_PAIDGAME_BEFORE";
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
  const std::vector<StoredItem>& items = snapshot.zones["DUNVIKCOMMON_MAINZONE"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].place, "DUNVIK_MAINZONE_PAIDGAME_BEFORE");
  EXPECT_EQ(items[0].content, "browser_banner.png");

  // The server takes the change on its next look at the store (each
  // second on SQLite); a plug-in that asked before would be told the zone
  // as it was until its next zone request.
  const std::string reloaded =
      "zones reloaded from the store: version " + std::to_string(snapshot.version) + ",";
  ASSERT_TRUE(QuibexTest::WaitUntil(
      [&] { return server.Log().find(reloaded) != std::string::npos; }, std::chrono::seconds(30)))
      << server.Log();

  // One paid game with its showing before it (none after), the server
  // reached as the local endpoint; the banner reaches the host's memory store
  // under its place.
  fs::create_directories(server.File("ini"));
  std::ofstream(server.File("ini") + "/quibex.ini", std::ios::binary)
      << "[quibex]\r\nbannertime=1\r\nonexit=0\r\n";
  std::string host_out;
  const int host_status = QuibexTest::RunCommand(
      {QUIBEX_HOST_PATH, "--ini", server.File("ini"), "--page", "0", "--game-time", "100",
       "--banner-wait", "20", "--save-banners", server.File("saved")},
      {std::string("QUIBEX_PASSPHRASE=") + test::ConsoleProcess::kPhrase,
       "QUIBEX_LOCAL_PORT=" + std::to_string(server.ad_port()),
       "QUIBEX_SERVER=", "QUIBEX_DATA_DIR=" + server.File("data")},
      &host_out, 90000);
  EXPECT_EQ(host_status, 0) << host_out;
  EXPECT_EQ(
      QuibexTest::ReadWholeFile(server.File("saved") + "/DUNVIK_MAINZONE_PAIDGAME_BEFORE.png"),
      kPng)
      << host_out << "\nserver log:\n"
      << server.Log();
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace AdServer
