// The built quibex-server serving the zones and banners of its report
// database (SQLite): changed through the campaign store while it serves,
// with zone requests under way, and refused a zone file while the database
// holds zones.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "platform/socket.h"
#include "server/store/campaign_store.h"
#include "server/testing/server_process.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace AdServer {
namespace {

using QuibexTest::WaitUntil;
using test::Exchange;
using test::RunToEnd;
using test::ServerProcess;

const char kPhrase[] = "stored campaign process test phrase";
const char kZone[] = "DUNVIKCOMMON_MAINZONE";
const char kZoneFile[] =
    "[banner]\n"
    "zone = DUNVIKCOMMON_MAINZONE\n"
    "place = FROM_THE_FILE\n"
    "content = paid.gif\n"
    "start = 01.01.2009\n"
    "end = 31.12.2099\n";

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

// `count` items of the zone, each carrying `mark` in its place and texts,
// so that a reply mixing two versions of the zone shows it.
std::vector<StoredItem> MarkedItems(const std::string& mark, int count,
                                    const std::string& content = "paid.gif") {
  std::vector<StoredItem> items;
  for (int i = 0; i < count; ++i) {
    StoredItem item;
    item.place = "PLACE_" + mark + "_" + std::to_string(i);
    item.content = content;
    item.min_fraction = "0.5";
    item.text3 = mark;
    item.text7 = mark;
    item.start_ms = 1230768000000;  // 01.01.2009 00:00:00
    item.end_ms = 4102444799000;    // 31.12.2099 23:59:59
    items.push_back(item);
  }
  return items;
}

// The reply to one zone or file request; an empty message when the
// exchange failed.
ADE::Message Ask(std::uint16_t port, std::int32_t kind, const std::string& name) {
  ADE::Message request(kind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  if (kind == ADE::kZoneKind) request.zone = name;
  if (kind == ADE::kFileKind) request.contentName = name;
  std::string reply;
  if (!Exchange(port, Bytes(request), &reply, 10000, 0)) return ADE::Message();
  return ADE::Message(reply.data(), static_cast<int>(reply.size()));
}

// The mark of a zone reply whose items all carry one mark; empty for a
// reply that mixes marks, or has none.
std::string WholeMark(const ADE::Message& reply) {
  if (reply.bannerItems.empty()) return "";
  const std::string mark = reply.bannerItems[0].text3;
  for (std::size_t i = 0; i < reply.bannerItems.size(); ++i) {
    const ADE::BannerItem& item = reply.bannerItems[i];
    if (item.text3 != mark || item.text7 != mark ||
        item.placeId != "PLACE_" + mark + "_" + std::to_string(i)) {
      return "";
    }
  }
  return mark;
}

class StoredCampaignProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transport::SetPassPhrase(kPhrase);
    ASSERT_TRUE(platform::SocketStartup());
    std::string error;
    store_ = CampaignStore::Open(database_, &error);
    ASSERT_NE(store_, nullptr) << error;
    ASSERT_EQ(store_->AddBanner("paid.gif", "GIF89a paid", 1 << 20, who_, &error),
              CampaignResult::kDone)
        << error;
  }
  void TearDown() override {
    platform::SocketCleanup();
    Transport::ClearPassPhrase();
  }

  void SetZone(const std::vector<StoredItem>& items) {
    std::string error;
    ASSERT_EQ(store_->SetZone(kZone, items, who_, &error), CampaignResult::kDone) << error;
  }
  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port", "0",        "--db", database_, "--request-timeout",
                                     "500",    "--linger", "500"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    ASSERT_TRUE(
        server_.Start(QUIBEX_SERVER_PATH, args, kPhrase, folder_.File("server.log"), &error))
        << error;
  }
  // Whether the server comes to serve the zone with `mark` (bounded).
  bool ServesMark(const std::string& mark) {
    return WaitUntil([&] { return WholeMark(Ask(server_.port(), ADE::kZoneKind, kZone)) == mark; },
                     QuibexTest::kPatience);
  }
  bool LogHolds(const std::string& text) {
    return WaitUntil([&] { return server_.Log().find(text) != std::string::npos; });
  }

  QuibexTest::TestFolder folder_;
  const std::string database_ = folder_.File("reports.db");
  const std::string who_ = CampaignActorOfUser("tester");
  std::unique_ptr<CampaignStore> store_;
  ServerProcess server_;
};

TEST_F(StoredCampaignProcessTest, ServesTheStoredZonesAndBannersAndAChangeWithoutARestart) {
  SetZone(MarkedItems("A", 2));
  StartServer();
  const ADE::Message zone = Ask(server_.port(), ADE::kZoneKind, kZone);
  ASSERT_EQ(zone.bannerItems.size(), 2u) << server_.Log();
  EXPECT_EQ(zone.bannerItems[0].contentName, "paid.gif");
  EXPECT_EQ(zone.bannerItems[0].minFraction, "0.5");
  EXPECT_EQ(zone.bannerItems[0].minSizeRatio, "0");
  EXPECT_EQ(zone.bannerItems[0].startTime, "01.01.2009 00:00:00");
  EXPECT_EQ(zone.bannerItems[0].endTime, "31.12.2099 23:59:59");
  const ADE::Message file = Ask(server_.port(), ADE::kFileKind, "paid.gif");
  EXPECT_EQ(std::string(file.blob1.begin(), file.blob1.end()), "GIF89a paid");
  EXPECT_TRUE(Ask(server_.port(), ADE::kFileKind, "new.gif").blob1.empty());
  EXPECT_TRUE(LogHolds("zones from the report database: version ")) << server_.Log();

  // A new banner and the zone moved to it, while the server runs.
  std::string error;
  ASSERT_EQ(store_->AddBanner("new.gif", "GIF89a new", 1 << 20, who_, &error),
            CampaignResult::kDone)
      << error;
  SetZone(MarkedItems("B", 3, "new.gif"));
  ASSERT_TRUE(ServesMark("B")) << server_.Log();
  const ADE::Message moved = Ask(server_.port(), ADE::kFileKind, "new.gif");
  EXPECT_EQ(std::string(moved.blob1.begin(), moved.blob1.end()), "GIF89a new");
  EXPECT_TRUE(LogHolds("zones reloaded from the store: version ")) << server_.Log();
  EXPECT_TRUE(LogHolds(" 1 zones, 3 items, 2 banners")) << server_.Log();

  // The zone withdrawn: no items, and the server serves on.
  SetZone({});
  EXPECT_TRUE(WaitUntil([&] {
    const ADE::Message reply = Ask(server_.port(), ADE::kZoneKind, kZone);
    return reply.kind == ADE::kZoneKind && reply.bannerItems.empty();
  })) << server_.Log();
  EXPECT_TRUE(server_.Running());
}

TEST_F(StoredCampaignProcessTest, ZoneRepliesDuringChangesAreEachTheOldZoneOrTheNewWhole) {
  SetZone(MarkedItems("A", 2));
  StartServer({"--log-requests", "off"});
  ASSERT_TRUE(ServesMark("A")) << server_.Log();
  std::atomic<bool> stop{false};
  std::atomic<int> replies{0}, mixed{0}, failed{0};
  std::vector<std::thread> plugins;
  for (int t = 0; t < 8; ++t) {
    plugins.emplace_back([&] {
      while (!stop) {
        const ADE::Message reply = Ask(server_.port(), ADE::kZoneKind, kZone);
        if (reply.kind != ADE::kZoneKind) {
          ++failed;
          continue;
        }
        const std::string mark = WholeMark(reply);
        const std::size_t expected = mark == "A" ? 2 : mark == "B" ? 3 : 0;
        if (expected == 0 || reply.bannerItems.size() != expected) ++mixed;
        ++replies;
      }
    });
  }
  // Each change is served before the next is made, so that every one of
  // them meets requests under way.
  const auto first_change = std::chrono::steady_clock::now();
  for (int change = 0; change < 6; ++change) {
    const bool to_b = change % 2 == 0;
    SetZone(MarkedItems(to_b ? "B" : "A", to_b ? 3 : 2));
    EXPECT_TRUE(ServesMark(to_b ? "B" : "A")) << change;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - first_change;
  stop = true;
  for (std::thread& t : plugins) t.join();
  std::printf("6 changes served in %.2f s; %d zone replies meanwhile\n", took.count(),
              replies.load());
  EXPECT_EQ(mixed, 0) << "of " << replies;
  EXPECT_EQ(failed, 0);
  EXPECT_GT(replies, 0);
  // The watcher is joined as the server stops.
  EXPECT_EQ(server_.StopWith(SIGTERM), 0) << server_.Log();
  EXPECT_NE(server_.Log().find("quibex-server: stopped"), std::string::npos);
}

TEST_F(StoredCampaignProcessTest, ServesTheEmptyStoreUntilItsFirstZoneArrivesAndSighupKeepsIt) {
  StartServer();
  const ADE::Message none = Ask(server_.port(), ADE::kZoneKind, kZone);
  EXPECT_EQ(none.kind, ADE::kZoneKind);
  EXPECT_TRUE(none.bannerItems.empty());
  SetZone(MarkedItems("A", 1));
  EXPECT_TRUE(ServesMark("A")) << server_.Log();
  // There is no file to read again: the store's zones stay.
  ASSERT_EQ(kill(server_.pid(), SIGHUP), 0);
  EXPECT_TRUE(
      LogHolds("SIGHUP: the zones and banners come from the report database, which is "
               "watched: nothing to read again"))
      << server_.Log();
  EXPECT_EQ(WholeMark(Ask(server_.port(), ADE::kZoneKind, kZone)), "A");
}

TEST_F(StoredCampaignProcessTest, AZoneFileIsRefusedWhileTheStoreHoldsZonesAndServedWhileNot) {
  QuibexTest::TestFolder files;
  const std::string zone_file = files.File("zone.ini");
  const std::string banners = files.File("banners");
  std::ofstream(zone_file, std::ios::binary) << kZoneFile;
  std::filesystem::create_directory(banners);
  const std::vector<std::string> with_file = {"--zone", zone_file, "--banners", banners};

  // No zones yet: the file is served, and zones that arrive meanwhile are
  // only noted.
  StartServer(with_file);
  ADE::Message zone = Ask(server_.port(), ADE::kZoneKind, kZone);
  ASSERT_EQ(zone.bannerItems.size(), 1u);
  EXPECT_EQ(zone.bannerItems[0].placeId, "FROM_THE_FILE");
  SetZone(MarkedItems("A", 2));
  EXPECT_TRUE(
      LogHolds("the report database now holds zones; this server serves its --zone file "
               "until it is restarted without --zone"))
      << server_.Log();
  zone = Ask(server_.port(), ADE::kZoneKind, kZone);
  ASSERT_EQ(zone.bannerItems.size(), 1u);
  EXPECT_EQ(zone.bannerItems[0].placeId, "FROM_THE_FILE");
  EXPECT_EQ(server_.StopWith(SIGTERM), 0);

  std::vector<std::string> args = {"--port", "0", "--db", database_};
  args.insert(args.end(), with_file.begin(), with_file.end());
  std::string out, err;
  EXPECT_EQ(RunToEnd(QUIBEX_SERVER_PATH, args, kPhrase, &out, &err), 1);
  EXPECT_NE(err.find("holds zones: leave out --zone and --banners to serve them"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace AdServer
