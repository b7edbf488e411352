// Two built quibex-server instances on one PostgreSQL campaign store that
// this test program starts, both serving the store's zones: a banner
// uploaded, an item added and another withdrawn through the first
// instance's console are served by the second over the ad protocol within
// seconds, the banner's bytes as uploaded, and the change log names the
// console session and its address.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "server/console/console_campaigns.h"
#include "server/console/console_csrf.h"
#include "server/console/testing/campaign_client.h"
#include "server/console/testing/console_process.h"
#include "server/store/campaign_store.h"
#include "server/store/testing/postgres_server.h"
#include "server/testing/server_process.h"
#include "tests/support/wait.h"

namespace AdServer {
namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(200, 'q');
const char kToken[] = "postgres-campaign-process-test-token-0123456789";
const char kZone[] = "DUNVIKCOMMON_MAINZONE";

StoredItem Item(const std::string& place, const std::string& content) {
  StoredItem item;
  item.place = place;
  item.content = content;
  item.start_ms = 1230768000000;  // 01.01.2009 00:00:00
  item.end_ms = 4102444799000;    // 31.12.2099 23:59:59
  return item;
}

// The places and contents of the zone reply of the instance on `port`, as
// "PLACE=content" lines in the reply's order; empty when it did not answer
// with the zone.
std::string ServedItems(std::uint16_t port) {
  std::string reply;
  if (!test::Exchange(port, test::ZoneRequestBytes(), &reply, 10000, 0)) return "";
  const ADE::Message m(reply.data(), static_cast<int>(reply.size()));
  if (m.kind != ADE::kZoneKind) return "";
  std::string items;
  for (const ADE::BannerItem& item : m.bannerItems) {
    items += item.placeId + "=" + item.contentName + "\n";
  }
  return items;
}

// The bytes the instance on `port` sends for the banner `name`.
std::string ServedFile(std::uint16_t port, const std::string& name) {
  std::string reply;
  if (!test::Exchange(port, test::FileRequestBytes(name), &reply, 10000, 0)) return "";
  const ADE::Message m(reply.data(), static_cast<int>(reply.size()));
  return std::string(m.blob1.begin(), m.blob1.end());
}

TEST(PostgresConsoleCampaignProcessTest, AChangeThroughOneInstancesConsoleIsServedByTheOther) {
  ASSERT_NE(test::PostgresForTesting(), nullptr) << test::PostgresStartErrorForTesting();
  const std::string uri = test::FreshPostgresDatabase();
  ASSERT_FALSE(uri.empty());
  std::string error;
  const std::unique_ptr<CampaignStore> store = CampaignStore::Open(uri, &error);
  ASSERT_NE(store, nullptr) << error;
  const std::string operator_user = CampaignActorOfUser("tester");
  ASSERT_EQ(store->AddBanner("kept.gif", "GIF89a kept", 1 << 20, operator_user, &error),
            CampaignResult::kDone)
      << error;
  ASSERT_EQ(store->AddBanner("old.gif", "GIF89a old", 1 << 20, operator_user, &error),
            CampaignResult::kDone)
      << error;
  const std::vector<StoredItem> before = {Item("KEPT_PLACE", "kept.gif"),
                                          Item("WITHDRAWN_PLACE", "old.gif")};
  ASSERT_EQ(store->SetZone(kZone, before, operator_user, &error), CampaignResult::kDone) << error;

  // Instance A with its console and a token file; instance B without a
  // console. Both serve the store's zones.
  test::ConsoleProcess a(uri);
  a.ServeTheStore();
  std::ofstream(a.File("token"), std::ios::binary) << kToken << "\n";
  fs::permissions(a.File("token"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(a.Start("127.0.0.1:0", {"--http-token-file", a.File("token"), "--name", "a"}, &error))
      << error;
  test::ServerProcess b;
  ASSERT_TRUE(b.Start(test::ConsoleProcess::Program(), {"--port", "0", "--db", uri, "--name", "b"},
                      test::ConsoleProcess::kPhrase, a.File("b.log"), &error))
      << error;
  const std::string served_before = "KEPT_PLACE=kept.gif\nWITHDRAWN_PLACE=old.gif\n";
  ASSERT_EQ(ServedItems(b.port()), served_before) << b.Log();
  ASSERT_EQ(ServedItems(static_cast<std::uint16_t>(a.ad_port())), served_before) << a.Log();

  // Through A's console: the upload, an item naming it, the other item
  // withdrawn; each form carries the zone's state as the page drew it.
  std::string session;
  const httplib::Headers mine = test::SignIn(a.http_port(), kToken, &session);
  ASSERT_FALSE(mine.empty()) << a.Log();
  const std::string csrf = test::FormTokenOf(a.http_port(), mine, "/campaigns/banners");
  ASSERT_FALSE(csrf.empty());
  httplib::Client http = test::ConsoleClient(a.http_port());
  auto upload = http.Post("/campaigns/banners", mine, test::UploadBody(csrf, "new.png", kPng),
                          test::kUploadType);
  ASSERT_TRUE(upload);
  ASSERT_EQ(upload->status, 303) << upload->body;
  auto add =
      http.Post("/campaigns/items", mine,
                "csrf=" + csrf + "&zone=" + kZone + "&action=add&state=" + ItemsDigest(before) +
                    "&place=NEW_PLACE&content=new.png&start=2009-01-01+00%3A00"
                    "&end=2099-12-31+23%3A59%3A59",
                test::kUrlencoded);
  ASSERT_TRUE(add);
  ASSERT_EQ(add->status, 303) << add->body;
  StoredZones zones;
  ASSERT_TRUE(store->Zones(&zones, &error)) << error;
  ASSERT_EQ(zones[kZone].size(), 3u);
  auto withdraw = http.Post("/campaigns/items", mine,
                            "csrf=" + csrf + "&zone=" + kZone +
                                "&action=withdraw&index=1&state=" + ItemsDigest(zones[kZone]),
                            test::kUrlencoded);
  ASSERT_TRUE(withdraw);
  ASSERT_EQ(withdraw->status, 303) << withdraw->body;
  const auto changed = std::chrono::steady_clock::now();

  // B, and A, come to serve the new zone whole; the bound is generous (a
  // hang is a failure), the time it took is only reported.
  const std::string served_after = "KEPT_PLACE=kept.gif\nNEW_PLACE=new.png\n";
  const struct {
    const char* name;
    std::uint16_t port;
  } instances[] = {{"B", b.port()}, {"A", static_cast<std::uint16_t>(a.ad_port())}};
  for (const auto& instance : instances) {
    std::string served;
    EXPECT_TRUE(QuibexTest::WaitUntil([&] {
      served = ServedItems(instance.port);
      if (served == served_after) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    })) << "instance "
        << instance.name << " still serves\n"
        << served << (instance.port == b.port() ? b.Log() : a.Log());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - changed;
    std::printf("instance %s served the console's change %.3f s after it\n", instance.name,
                took.count());
  }
  EXPECT_EQ(ServedFile(b.port(), "new.png"), kPng);

  // The log, newest first: the withdrawal, the addition, the upload, each
  // by A's console session from 127.0.0.1.
  const std::vector<CampaignChange> changes = test::StoreHistory(store.get());
  ASSERT_GE(changes.size(), 3u);
  const std::string who = CampaignActorOfSession(SessionTag(session), "127.0.0.1");
  const char* const whats[] = {"zone set DUNVIKCOMMON_MAINZONE", "zone set DUNVIKCOMMON_MAINZONE",
                               "banner added new.png"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(changes[i].who, who) << i;
    EXPECT_EQ(changes[i].what, whats[i]) << i;
  }
  EXPECT_NE(changes[0].before.find("WITHDRAWN_PLACE"), std::string::npos) << changes[0].before;
  EXPECT_EQ(changes[0].after.find("WITHDRAWN_PLACE"), std::string::npos) << changes[0].after;
  EXPECT_EQ(changes[3].who, operator_user);

  EXPECT_EQ(b.StopWith(SIGTERM), 0) << b.Log();
  EXPECT_EQ(a.Stop(), 0) << a.Log();
}

}  // namespace
}  // namespace AdServer
