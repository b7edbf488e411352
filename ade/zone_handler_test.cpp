// The zone handler over real loopback sockets against the scripted ad server,
// with a real storage folder and a fixed clock for the validity test.
#include "ade/zone_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ade/file_utilities.h"
#include "ade/message.h"
#include "ade/testing/short_timings.h"
#include "ade/testing/test_ad_server.h"
#include "ade/text_utilities.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "platform/mutex.h"
#include "tests/support/raw_peer.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "transport/service.h"

namespace ADE {
namespace {

using QuibexTest::TestFolder;
using QuibexTest::WaitUntil;
using test::ShortTimings;
using test::TestAdServer;

const char kZone[] = "DUNVIKCOMMON_MAINZONE";

// 15 June 2026, 12:00:00.500 UTC: the milliseconds play no part.
platform::SystemTime Now() {
  platform::SystemTime t{};
  t.wYear = 2026;
  t.wMonth = 6;
  t.wDay = 15;
  t.wHour = 12;
  t.wMilliseconds = 500;
  return t;
}

BannerItem Item(const std::string& place, const std::string& content,
                const std::string& start = "01.06.2026 00:00:00",
                const std::string& end = "30.06.2026 23:59:59") {
  BannerItem item;
  item.placeId = place;
  item.contentName = content;
  item.minFraction = "0.4";
  item.minSizeRatio = "0.7";
  item.startTime = start;
  item.endTime = end;
  return item;
}

Message ZoneReply(const std::string& zone, const std::vector<BannerItem>& items) {
  Message reply(kZoneKind, "", "SERVER", kProtocolVersion);
  reply.zone = zone;
  for (const BannerItem& item : items) reply.AppendBannerItem(item);
  return reply;
}

// What the download callbacks saw: place and content name of each delivery.
platform::Mutex deliveries_lock;
std::vector<std::pair<std::string, std::string>> deliveries GUARDED_BY(deliveries_lock);

bool RecordDelivery(const char* place, const char* name, void* /*data*/, unsigned /*length*/) {
  platform::MutexLock hold(&deliveries_lock);
  deliveries.emplace_back(place, name);
  return true;
}

std::vector<std::pair<std::string, std::string>> Deliveries() {
  platform::MutexLock hold(&deliveries_lock);
  return deliveries;
}

class ZoneHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transport::SetPassPhrase("zone handler test phrase");
    {
      platform::MutexLock hold(&deliveries_lock);
      deliveries.clear();
    }
    ASSERT_TRUE(network_.Init());
    ASSERT_TRUE(transport_.Init(&network_));
    ASSERT_TRUE(server_.Start());
    // Zone requests get the scripted answers; every banner file is served,
    // and reports get no answer, so that they stay in the folder.
    AnswerZoneRequestsWith(test::StaySilent());
    handler_.SetFolder(dir_.folder());
    handler_.SetClockForTesting(Now);
    handler_.SetDownloadCompleteCallback(RecordDelivery);
  }
  void TearDown() override {
    handler_.Stop();
    server_.Stop();
    transport_.Shutdown();
    network_.Shutdown();
    Transport::ClearPassPhrase();
  }

  // Once the script is used up: zone requests get `zone`, file requests
  // their file, the rest nothing. (A test whose cached subscribers fetch
  // files while the zone request goes out answers by kind this way: file
  // requests would take scripted answers in turn.)
  void AnswerZoneRequestsWith(const test::Answer& zone) {
    server_.SetResponder([zone](const Message& request) {
      if (request.kind == kZoneKind) return zone;
      if (request.kind != kFileKind) return test::StaySilent();
      Message reply(kFileKind, "", "SERVER", kProtocolVersion);
      reply.contentName = request.contentName;
      const std::string bytes = "bytes of " + request.contentName;
      reply.SetBlob1(bytes.data(), static_cast<int>(bytes.size()));
      return test::ReplyWith(reply);
    });
  }

  // The scripted server is the local endpoint (or `port`) and the only one.
  void Start(int port = 0) {
    ASSERT_TRUE(handler_.Start(&transport_, "DUNVIKCOMMON", kProtocolVersion, "", 0, "127.0.0.1",
                               port != 0 ? port : server_.port(), "client data"));
  }

  // Subscribes the zone, answered with `reply`, and waits until the
  // subscriber of `last` (the reply's last valid place) is in the map: the
  // items are handled under the zone lock in one go, so the others are too.
  void SubscribeAndWaitFor(const Message& reply, const std::string& last) {
    server_.Script(test::ReplyWith(reply));
    ASSERT_TRUE(handler_.SubscribeZone(kZone));
    ASSERT_TRUE(WaitUntil([&] { return HasPlace(last); })) << last;
  }

  // Waits until the zone reply has been answered and handled: its connection
  // is closed only after HandleReply, and then the worker is stopped.
  void WaitForZoneReplyHandled() {
    ASSERT_TRUE(server_.WaitForAnswers(1));
    ASSERT_TRUE(WaitUntil([&] { return server_.LiveConnectionCount() == 0; }));
    handler_.MessageHandler::Stop();
  }

  bool HasPlace(const std::string& place) {
    for (const std::string& each : handler_.PlacesForTesting()) {
      if (each == place) return true;
    }
    return false;
  }

  void ShowThreeSamples(const std::string& place) {
    for (std::uint32_t tick : {1000u, 1100u, 1200u}) {
      handler_.ShowBanner(tick, place, 1000, 0.5f, 1024, 768);
    }
  }

  // The ids on the report list, and one stored report.
  std::vector<std::string> ReportIds() const {
    int length = 0;
    platform::MallocBuffer list = ReadWholeFile(dir_.File("ri_REPORTS"), length);
    std::vector<std::string> ids;
    if (list == nullptr) return ids;
    for (const std::string& line :
         SplitText(std::string(reinterpret_cast<const char*>(list.get()), length), '\n')) {
      if (!line.empty()) ids.push_back(line);
    }
    return ids;
  }
  Message StoredReport(const std::string& id) const {
    Message report;
    LoadMessage(&report, dir_.folder(), id, "");
    return report;
  }
  std::vector<std::string> ZoneCacheNames() const {
    std::vector<std::string> names;
    for (const std::string& name : dir_.Names()) {
      if (name.compare(0, 3, "ez_") == 0) names.push_back(name);
    }
    return names;
  }
  Message ZoneCache(const std::string& zone) const {
    Message cached;
    LoadMessage(&cached, dir_.folder(), zone, "ez_");
    return cached;
  }

  TestFolder dir_;
  NET::Service network_;
  Transport::Service transport_;
  TestAdServer server_;
  ZoneHandler handler_{ShortTimings(500, 30)};
};

TEST_F(ZoneHandlerTest, ItemsValidNowBecomeSubscribersToTheSecondBothEndsInclusive) {
  Start();
  const Message reply =
      ZoneReply(kZone, {
                           Item("valid", "a.swf"),
                           Item("past", "b.swf", "01.01.2026 00:00:00", "15.06.2026 11:59:59"),
                           Item("future", "c.swf", "15.06.2026 12:00:01", "31.12.2026 0:0:0"),
                           Item("startsNow", "d.swf", "15.06.2026 12:00:00"),
                           Item("endsNow", "e.swf", "01.01.2026 00:00:00", "15.06.2026 12:00:00"),
                           Item("unpadded", "f.swf", "15.6.2026 12:0:0"),
                           Item("emptyStart", "g.swf", ""),
                           Item("emptyEnd", "h.swf", "01.01.2026 00:00:00", ""),
                           Item("", "i.swf"),
                           Item("zzLast", "j.swf"),
                       });
  SubscribeAndWaitFor(reply, "zzLast");
  EXPECT_EQ(handler_.PlacesForTesting(),
            (std::vector<std::string>{"emptyStart", "endsNow", "startsNow", "unpadded", "valid",
                                      "zzLast"}));
  // The reply is the zone cache now, whole.
  EXPECT_EQ(ZoneCache(kZone).bannerItems, reply.bannerItems);
  // Each valid banner is fetched and handed to the host under its place.
  ASSERT_TRUE(WaitUntil([] { return Deliveries().size() == 6; }));
}

TEST_F(ZoneHandlerTest, ReplyWithNoValidItemMakesNoSubscriberButReplacesTheCache) {
  const Message old = ZoneReply(kZone, {Item("old", "old.swf")});
  ASSERT_TRUE(SaveMessage(&old, dir_.folder(), kZone, "ez_"));
  Start();
  const Message reply =
      ZoneReply(kZone, {Item("past", "b.swf", "01.01.2026 00:00:00", "01.02.2026 00:00:00"),
                        Item("future", "c.swf", "01.07.2026 00:00:00", "01.08.2026 00:00:00")});
  // The cached subscriber asks for its file while the zone request goes out:
  // answered by kind, so that the file request cannot take the zone's reply.
  AnswerZoneRequestsWith(test::ReplyWith(reply));
  ASSERT_TRUE(handler_.SubscribeZone(kZone));
  EXPECT_TRUE(WaitUntil([&] {
    return handler_.PlacesForTesting().empty() && ZoneCache(kZone).bannerItems == reply.bannerItems;
  }));
  EXPECT_TRUE(handler_.PlacesForTesting().empty());
  EXPECT_EQ(ZoneCache(kZone).bannerItems, reply.bannerItems);
}

TEST_F(ZoneHandlerTest, ReplyOfAnotherKindIsIgnored) {
  Message wrong = ZoneReply(kZone, {Item("1", "a.swf")});
  wrong.kind = kFileKind;
  Start();
  server_.Script(test::ReplyWith(wrong));
  ASSERT_TRUE(handler_.SubscribeZone(kZone));
  WaitForZoneReplyHandled();
  EXPECT_TRUE(handler_.PlacesForTesting().empty());
  // Nothing cached: only the report handler's lock file is there.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"ri_LOCK"});
}

// Without a usable reply the zone's cache file stands in for it.
enum class NoReply { kEmptyReply, kNoEndpoint };

class ZoneCacheTest : public ZoneHandlerTest, public ::testing::WithParamInterface<NoReply> {};

TEST_P(ZoneCacheTest, CachedReplyGivesTheSubscribers) {
  const Message cached = ZoneReply(kZone, {Item("2", "two.swf"), Item("1", "one.swf")});
  ASSERT_TRUE(SaveMessage(&cached, dir_.folder(), kZone, "ez_"));
  if (GetParam() == NoReply::kEmptyReply) {
    Start();
    AnswerZoneRequestsWith(test::ReplyWith(ZoneReply(kZone, {})));
  } else {
    int refused;
    {
      QuibexTest::RawListener listener;
      refused = listener.port();
    }
    Start(refused);
  }
  ASSERT_TRUE(handler_.SubscribeZone(kZone));
  ASSERT_TRUE(WaitUntil([&] { return handler_.PlacesForTesting().size() == 2; }));
  EXPECT_EQ(handler_.PlacesForTesting(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ZoneCache(kZone).bannerItems, cached.bannerItems);
}

INSTANTIATE_TEST_SUITE_P(NoUsableReply, ZoneCacheTest,
                         ::testing::Values(NoReply::kEmptyReply, NoReply::kNoEndpoint),
                         [](const ::testing::TestParamInfo<NoReply>& info) {
                           return info.param == NoReply::kEmptyReply ? "EmptyReply" : "NoEndpoint";
                         });

// The reply's own zone is not trusted: whatever it names, the subscribers,
// the cache file and the report belong to the zone that was asked for.
class ReplyZoneTest : public ZoneHandlerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ReplyZoneTest, SubscribersCacheAndReportBelongToTheRequestedZone) {
  Start();
  SubscribeAndWaitFor(ZoneReply(GetParam(), {Item("1", "one.swf")}), "1");
  EXPECT_EQ(ZoneCache(kZone).bannerItems.size(), 1u);
  EXPECT_EQ(ZoneCacheNames(), std::vector<std::string>{"ez_DUNVIKCOMMON_MAINZONE"});

  ShowThreeSamples("1");
  handler_.UnsubscribeZone(kZone);
  EXPECT_TRUE(handler_.PlacesForTesting().empty());
  const std::vector<std::string> ids = ReportIds();
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(StoredReport(ids[0]).reports.size(), 1u);
  EXPECT_EQ(StoredReport(ids[0]).reports[0].placeId, "1");
}

INSTANTIATE_TEST_SUITE_P(ReplyZones, ReplyZoneTest,
                         ::testing::Values("", "dunvikcommon_mainzone", "OTHERZONE"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty()          ? std::string("Empty")
                                  : info.param == "OTHERZONE" ? std::string("Other")
                                                              : std::string("OtherCase");
                         });

TEST_F(ZoneHandlerTest, LaterItemOfAPlaceReplacesTheEarlierOneWhichGetsNoBanner) {
  Start();
  SubscribeAndWaitFor(ZoneReply(kZone, {Item("1", "old.swf"), Item("1", "new.swf")}), "1");
  // Files are fetched in order: once new.swf is delivered, the reply for
  // old.swf has been handled too, and it reached nobody.
  ASSERT_TRUE(WaitUntil([] { return !Deliveries().empty(); }));
  EXPECT_EQ(Deliveries(), (std::vector<std::pair<std::string, std::string>>{{"1", "new.swf"}}));

  ShowThreeSamples("1");
  handler_.UnsubscribeZone(kZone);
  const std::vector<std::string> ids = ReportIds();
  ASSERT_EQ(ids.size(), 1u);
  const Message report = StoredReport(ids[0]);
  ASSERT_EQ(report.reports.size(), 1u);
  EXPECT_EQ(report.reports[0].contentName, "new.swf");
}

// A hostile or broken server's zone of 64,000 items: 32,000 places, each
// named twice, the second time with another banner.
Message HostileZone() {
  Message reply(kZoneKind, "", "SERVER", kProtocolVersion);
  reply.zone = kZone;
  for (int place = 0; place < 32000; ++place) {
    for (const char* content : {"first.gif", "second.gif"}) {
      reply.AppendBannerItem(Item("p" + IntToText(place), content));
    }
  }
  return reply;
}

// A reply of this size takes a while to go through under the sanitizers and
// Wine: this handler waits as long for it as a real one does (30 s).
class HugeZoneTest : public ZoneHandlerTest {
 protected:
  void TearDown() override {
    patient_.Stop();
    ZoneHandlerTest::TearDown();
  }
  void SubscribeHugeZone() {
    patient_.SetFolder(dir_.folder());
    patient_.SetClockForTesting(Now);
    ASSERT_TRUE(patient_.Start(&transport_, "DUNVIKCOMMON", kProtocolVersion, "", 0, "127.0.0.1",
                               server_.port(), "client data"));
    server_.Script(test::ReplyWith(HostileZone()));
    ASSERT_TRUE(patient_.SubscribeZone(kZone));
  }
  std::vector<std::string> Places() { return patient_.PlacesForTesting(); }

  ZoneHandler patient_{ShortTimings(/*reply_polls=*/3000)};
};

TEST_F(HugeZoneTest, OnlyTheFirstItemsAreUsedAndCached) {
  SubscribeHugeZone();
  // The items are handled under the zone lock in one go, so the map is seen
  // empty or whole. (Many file requests follow: the server's connections do
  // not settle.)
  ASSERT_TRUE(WaitUntil([&] { return !Places().empty(); }));
  // The first 4,096 items: 2,048 places.
  const std::vector<std::string> places = Places();
  EXPECT_EQ(places.size(), kMaxZoneItems / 2);
  EXPECT_EQ(std::count(places.begin(), places.end(), "p2047"), 1);
  EXPECT_EQ(std::count(places.begin(), places.end(), "p2048"), 0);
  EXPECT_EQ(ZoneCache(kZone).bannerItems.size(), kMaxZoneItems);
}

TEST_F(HugeZoneTest, UnsubscribeWhileItIsHandledReturnsPromptly) {
  SubscribeHugeZone();
  // The reply is cached just before its items are handled.
  ASSERT_TRUE(WaitUntil([&] { return !ZoneCacheNames().empty(); }));
  const auto before = std::chrono::steady_clock::now();
  patient_.UnsubscribeZone(kZone);
  patient_.Stop();
  // Generous for what is left to do once the stop is seen; handling all the
  // items under the zone lock took seconds.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  EXPECT_LT(took.count(), 1000) << "ms to unsubscribe and stop";
}

// Stores the file reply of `content` in the file cache, as an earlier run
// would have.
void CacheBanner(const std::string& folder, const std::string& content) {
  Message file(kFileKind, "", "SERVER", kProtocolVersion);
  file.contentName = content;
  const std::string bytes = "cached bytes of " + content;
  file.SetBlob1(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_TRUE(SaveMessage(&file, folder, content, "gf_"));
}

TEST_F(ZoneHandlerTest, CachedBannersComeAtOnceWhileTheServerIsSilent) {
  const Message cached = ZoneReply(kZone, {Item("1", "one.swf"), Item("2", "two.swf")});
  ASSERT_TRUE(SaveMessage(&cached, dir_.folder(), kZone, "ez_"));
  CacheBanner(dir_.folder(), "one.swf");
  CacheBanner(dir_.folder(), "two.swf");
  // The server takes the request and never answers; its reply wait (30 s)
  // is longer than the test's patience.
  ZoneHandler handler(ShortTimings(/*reply_polls=*/3000, 30));
  handler.SetFolder(dir_.folder());
  handler.SetClockForTesting(Now);
  handler.SetDownloadCompleteCallback(RecordDelivery);
  ASSERT_TRUE(handler.Start(&transport_, "DUNVIKCOMMON", kProtocolVersion, "", 0, "127.0.0.1",
                            server_.port(), "client data"));
  server_.Script(test::StaySilent());
  ASSERT_TRUE(handler.SubscribeZone(kZone));

  ASSERT_TRUE(WaitUntil([] { return Deliveries().size() == 2; }));
  EXPECT_EQ(Deliveries(),
            (std::vector<std::pair<std::string, std::string>>{{"1", "one.swf"}, {"2", "two.swf"}}));
  EXPECT_EQ(handler.PlacesForTesting(), (std::vector<std::string>{"1", "2"}));
  handler.Stop();
  for (const auto& request : server_.Requests()) EXPECT_EQ(request.message.kind, kZoneKind);
}

// The cached reply's subscribers may be shown before the fresh reply comes.
// An unchanged item keeps its subscriber and samples; a subscriber replaced
// or dropped by the fresh reply still reports what was shown of it.
TEST_F(ZoneHandlerTest, FreshReplyAfterTheCachedOneLosesNoShowing) {
  const Message cached =
      ZoneReply(kZone, {Item("1", "one.swf"), Item("2", "two.swf"), Item("3", "three.swf")});
  ASSERT_TRUE(SaveMessage(&cached, dir_.folder(), kZone, "ez_"));
  Start();
  const Message fresh =
      ZoneReply(kZone, {Item("1", "one.swf"), Item("2", "two-new.swf"), Item("4", "four.swf")});
  AnswerZoneRequestsWith(test::Delayed(test::ReplyWith(fresh), std::chrono::milliseconds(300)));
  ASSERT_TRUE(handler_.SubscribeZone(kZone));
  ASSERT_TRUE(server_.WaitForRequests(1));
  // The cached reply was used before the request went out.
  EXPECT_EQ(handler_.PlacesForTesting(), (std::vector<std::string>{"1", "2", "3"}));
  for (const char* place : {"1", "2", "3"}) ShowThreeSamples(place);
  ASSERT_TRUE(WaitUntil([&] { return HasPlace("4"); }));
  EXPECT_EQ(handler_.PlacesForTesting(), (std::vector<std::string>{"1", "2", "4"}));
  ShowThreeSamples("1");

  handler_.UnsubscribeZone(kZone);
  const std::vector<std::string> ids = ReportIds();
  ASSERT_EQ(ids.size(), 1u);
  std::vector<std::string> lines;
  for (const DisplayReport& line : StoredReport(ids[0]).reports) {
    lines.push_back(line.placeId + " " + line.contentName + " " + line.displayTime);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"1 one.swf 400", "2 two.swf 200", "3 three.swf 200"}));
}

// A changed item during a showing: the new subscriber's first sample counts
// the time since the old one's last, so the showing loses nothing.
TEST_F(ZoneHandlerTest, RefreshDuringAShowingKeepsTheDisplayTimeRunning) {
  const Message cached = ZoneReply(kZone, {Item("2", "two.swf")});
  ASSERT_TRUE(SaveMessage(&cached, dir_.folder(), kZone, "ez_"));
  Start();
  const Message fresh = ZoneReply(kZone, {Item("2", "two-new.swf")});
  AnswerZoneRequestsWith(test::Delayed(test::ReplyWith(fresh), std::chrono::milliseconds(300)));
  ASSERT_TRUE(handler_.SubscribeZone(kZone));
  ASSERT_TRUE(server_.WaitForRequests(1));
  for (std::uint32_t tick : {1000u, 1100u}) handler_.ShowBanner(tick, "2", 1000, 0.5f, 1024, 768);
  WaitForZoneReplyHandled();
  for (std::uint32_t tick : {1200u, 1300u}) handler_.ShowBanner(tick, "2", 1000, 0.5f, 1024, 768);

  handler_.UnsubscribeZone(kZone);
  const std::vector<std::string> ids = ReportIds();
  ASSERT_EQ(ids.size(), 1u);
  std::vector<std::string> lines;
  for (const DisplayReport& line : StoredReport(ids[0]).reports) {
    lines.push_back(line.contentName + " " + line.displayTime);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"two-new.swf 200", "two.swf 100"}));
}

// The file cache keeps a banner while a fresh reply names it or while it is
// served; the rest goes once it has not been touched for a month. No other
// file of the folder is touched.
TEST_F(ZoneHandlerTest, FreshReplyRemovesOldBannerFilesThatNoItemNames) {
  for (const char* content : {"named.gif", "unnamed.gif", "recent.gif"}) {
    CacheBanner(dir_.folder(), content);
  }
  const Message other = ZoneReply("OTHERZONE", {Item("9", "unnamed.gif")});
  ASSERT_TRUE(SaveMessage(&other, dir_.folder(), "OTHERZONE", "ez_"));
  const Message report(kReportKind, "", "DUNVIKCOMMON", kProtocolVersion);
  ASSERT_TRUE(SaveMessage(&report, dir_.folder(), "2026111111", ""));
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 31);
  for (const char* name : {"gf_named.gif", "gf_unnamed.gif", "ez_OTHERZONE", "2026111111"}) {
    std::filesystem::last_write_time(dir_.File(name), old);
  }
  Start();
  SubscribeAndWaitFor(ZoneReply(kZone, {Item("1", "named.gif")}), "1");
  WaitForZoneReplyHandled();
  EXPECT_EQ(dir_.Names(),
            (std::vector<std::string>{"2026111111", "ez_DUNVIKCOMMON_MAINZONE", "ez_OTHERZONE",
                                      "gf_named.gif", "gf_recent.gif", "ri_LOCK"}));
}

TEST_F(ZoneHandlerTest, SecondSubscribeIsRefusedAndSendsNothing) {
  Start();
  SubscribeAndWaitFor(ZoneReply(kZone, {Item("1", "one.swf")}), "1");
  EXPECT_FALSE(handler_.SubscribeZone(kZone));
  handler_.UnsubscribeZone(kZone);
  std::size_t zoneRequests = 0;
  for (const auto& request : server_.Requests()) zoneRequests += request.message.kind == kZoneKind;
  EXPECT_EQ(zoneRequests, 1u);
}

TEST_F(ZoneHandlerTest, UnsubscribeReportsShownSubscribersInUnsignedPlaceOrder) {
  Start();
  SubscribeAndWaitFor(
      ZoneReply(kZone, {Item("b", "b.swf"), Item("\xE9", "e.swf"), Item("ab", "ab.swf"),
                        Item("z", "z.swf"), Item("a", "a.swf")}),
      "a");
  for (const char* place : {"\xE9", "b", "ab", "a"}) ShowThreeSamples(place);
  // Unknown and empty places change nothing.
  ShowThreeSamples("unknown");
  ShowThreeSamples("");
  handler_.UnsubscribeZone(kZone);

  EXPECT_TRUE(handler_.PlacesForTesting().empty());
  const std::vector<std::string> ids = ReportIds();
  ASSERT_EQ(ids.size(), 1u);
  const Message report = StoredReport(ids[0]);
  EXPECT_EQ(report.kind, kReportKind);
  EXPECT_EQ(report.applicationId, "DUNVIKCOMMON");
  EXPECT_EQ(report.version, kProtocolVersion);
  EXPECT_EQ(std::string(report.blob2.begin(), report.blob2.end()), "client data");
  std::vector<std::string> places;
  for (const DisplayReport& line : report.reports) {
    places.push_back(line.placeId);
    EXPECT_EQ(line.applicationId, "DUNVIKCOMMON");
    EXPECT_EQ(line.displayTime, "200");
    EXPECT_EQ(line.averageFraction, "0.5");
    EXPECT_EQ(line.averageSizeRatio, "0.610352");
  }
  // "z" was never shown and gives no line.
  EXPECT_EQ(places, (std::vector<std::string>{"a", "ab", "b", "\xE9"}));
}

TEST_F(ZoneHandlerTest, UnsubscribeWithNothingShownMakesNoReport) {
  Start();
  SubscribeAndWaitFor(ZoneReply(kZone, {Item("1", "one.swf")}), "1");
  handler_.UnsubscribeZone(kZone);
  EXPECT_TRUE(handler_.PlacesForTesting().empty());
  EXPECT_TRUE(ReportIds().empty());
  EXPECT_EQ(ZoneCacheNames(), std::vector<std::string>{"ez_DUNVIKCOMMON_MAINZONE"});
}

TEST_F(ZoneHandlerTest, UnsubscribeOfAnotherZoneKeepsTheSubscribersButEndsTheSubscription) {
  Start();
  SubscribeAndWaitFor(ZoneReply(kZone, {Item("1", "one.swf")}), "1");
  ShowThreeSamples("1");
  handler_.UnsubscribeZone("OTHERZONE");
  EXPECT_EQ(handler_.PlacesForTesting(), std::vector<std::string>{"1"});
  EXPECT_TRUE(ReportIds().empty());
  // The connection was stopped, so the zone may be subscribed again.
  server_.Script(test::ReplyWith(ZoneReply(kZone, {Item("1", "one.swf")})));
  EXPECT_TRUE(handler_.SubscribeZone(kZone));
}

TEST_F(ZoneHandlerTest, StartWithoutTransportFailsAndStopMakesNoReport) {
  EXPECT_FALSE(handler_.Start(nullptr, "DUNVIKCOMMON", kProtocolVersion, "", 0, "127.0.0.1",
                              server_.port(), "client data"));
  EXPECT_FALSE(handler_.SubscribeZone(kZone));
  Start();
  SubscribeAndWaitFor(ZoneReply(kZone, {Item("1", "one.swf")}), "1");
  ShowThreeSamples("1");
  handler_.Stop();
  EXPECT_TRUE(handler_.PlacesForTesting().empty());
  EXPECT_TRUE(ReportIds().empty());
}

}  // namespace
}  // namespace ADE
