// The ad client service over loopback against the scripted ad server, with
// a real storage folder.
#include "service/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "platform/mutex.h"
#include "service/singletons.h"
#include "service/testing/ad_script.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace QUIBEX {
namespace {

using QuibexTest::WaitUntil;

constexpr char kZone[] = "DUNVIKCOMMON_MAINZONE";

// What the download callbacks were given; plain functions need a global.
struct Downloads {
  // The callbacks write from the engine's worker threads while the test thread polls.
  platform::Mutex mu;
  // A second delivery for a place overwrites the first, so the size counts places, not calls.
  std::map<std::string, std::string> stored GUARDED_BY(mu);  // place -> bytes
  std::vector<std::string> requested GUARDED_BY(mu);
  int otherCalls GUARDED_BY(mu) = 0;

  // The one object lasts across tests, which is why SetUp clears it.
  static Downloads& Get() {
    static Downloads downloads;
    return downloads;
  }
  static bool Request(const char* name) {
    Downloads& d = Get();
    platform::MutexLock lock(&d.mu);
    d.requested.push_back(name);
    return true;
  }
  static bool Complete(const char* place, const char*, void* data, unsigned int length) {
    Downloads& d = Get();
    platform::MutexLock lock(&d.mu);
    // Copied by length, because banner bytes can contain a zero.
    d.stored[place] = std::string(static_cast<const char*>(data), length);
    return true;
  }
  static bool OtherRequest(const char*) {
    Downloads& d = Get();
    platform::MutexLock lock(&d.mu);
    ++d.otherCalls;
    return true;
  }
  std::map<std::string, std::string> Stored() {
    platform::MutexLock lock(&mu);
    return stored;
  }
  void Clear() {
    platform::MutexLock lock(&mu);
    stored.clear();
    requested.clear();
    otherCalls = 0;
  }
};

// The first entry gives its length because a zero byte follows the six letters: 6 + 3 = 9 bytes,
// where a plain literal would stop at 6. The third entry's dates lie in 2000, so the tests expect
// two downloads from three entries.
const std::vector<test::TestBanner> kBanners = {
    {"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "paid_before.gif", std::string("GIF89a\0\x01\x02", 9)},
    {"DUNVIK_MAINZONE_FREEGAME_AFTER", "free_after.png", std::string(3000, '\x7f')},
    {"DUNVIK_MAINZONE_FREEGAME_BEFORE", "expired.gif", "old", "01.01.2000 00:00:00",
     "02.01.2000 00:00:00"},
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transport::SetPassPhrase("service test phrase");
    ASSERT_TRUE(network_.Init());  // the test's own socket library use, for the server
    ASSERT_TRUE(server_.Start());
    script_.InstallOn(&server_);
    ADE::MessageHandlerTimings timings;
    // At 10 ms a poll, 100 polls take about one second and 500 about five.
    timings.poll_period = std::chrono::milliseconds(10);
    timings.local_connect_polls = 100;
    timings.remote_connect_polls = 100;
    timings.reply_polls = 500;
    SetServiceTimingsForTesting(timings);
    // `remoteHost` stays empty, so the scripted server is the only endpoint.
    settings_.localPort = server_.port();
    // Neither level exists yet, so CreateService has to make the parent as well.
    settings_.folder = (std::filesystem::path(folder_.folder()) / "nested" / "data").string();
    Downloads::Get().Clear();
  }
  // The service goes before the server it talks to; if the test has released it already, the call
  // just returns false. The factory and the timings are module-wide and would otherwise reach the
  // next test.
  void TearDown() override {
    ReleaseService();
    SetNetServiceFactoryForTesting(nullptr);
    SetServiceTimingsForTesting(ADE::MessageHandlerTimings());
    server_.Stop();
    Transport::ClearPassPhrase();
  }

  QuibexTest::TestFolder folder_;
  NET::Service network_;
  ADE::test::TestAdServer server_;
  test::AdScript script_{kBanners};
  ServiceSettings settings_;
};

TEST_F(ServiceTest, SingletonsExistFromCreateToReleaseOnly) {
  EXPECT_EQ(GetService(), nullptr);
  EXPECT_FALSE(ReleaseService());
  ASSERT_TRUE(CreateService("APP", "client", settings_));
  EXPECT_NE(GetService(), nullptr);
  EXPECT_NE(GetNetService(), nullptr);
  EXPECT_NE(GetTransportService(), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(settings_.folder));  // made with its parents
  EXPECT_TRUE(ReleaseService());
  EXPECT_EQ(GetService(), nullptr);
  EXPECT_EQ(GetNetService(), nullptr);
  EXPECT_EQ(GetTransportService(), nullptr);
  EXPECT_FALSE(ReleaseService());
}

// Makes Start fail at its first step, before a transport service is created.
class RefusingNetService : public NET::Service {
 public:
  bool Init() override { return false; }
};

TEST_F(ServiceTest, CreateFailsAndLeavesNothingWhenTheSocketLibraryRefuses) {
  // The singleton takes over the new object, and the failing CreateService deletes it through
  // Stop. The lambda captures nothing, as it must to convert to a plain function pointer.
  SetNetServiceFactoryForTesting([]() -> NET::IService* { return new RefusingNetService(); });
  EXPECT_FALSE(CreateService("APP", "client", settings_));
  EXPECT_EQ(GetService(), nullptr);
  EXPECT_EQ(GetNetService(), nullptr);
  EXPECT_EQ(GetTransportService(), nullptr);
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(ServiceTest, ServiceNotStartedSubscribesShowsAndUnsubscribesNothing) {
  // Built directly, not through CreateService, so nothing is published and Start never runs.
  Service service(settings_);
  EXPECT_FALSE(service.SubscribeZone(kZone));
  service.ShowBanner("DUNVIK_MAINZONE_PAIDGAME_BEFORE", 1000, 0.5f, 1024, 768);
  service.UnsubscribeZone(kZone);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a stray send
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  EXPECT_EQ(GetNetService(), nullptr);
}

TEST_F(ServiceTest, SubscribedZoneDeliversValidBannersAndItsDisplaysAreReported) {
  ASSERT_TRUE(CreateService("APP", "the host's data", settings_));
  IQuibexService* service = GetService();
  // This one is replaced before the subscription starts, so `otherCalls` must stay 0.
  service->SetDownloadRequestCallback(Downloads::OtherRequest);
  service->SetDownloadRequestCallback(Downloads::Request);
  service->SetDownloadRequestCallback(nullptr);  // keeps Request
  service->SetDownloadCompleteCallback(Downloads::Complete);
  ASSERT_TRUE(service->SubscribeZone(kZone));
  EXPECT_FALSE(service->SubscribeZone(kZone));  // one subscription at a time

  // Delivery goes on in worker threads after SubscribeZone has returned, so the test must wait for
  // it.
  ASSERT_TRUE(WaitUntil([] { return Downloads::Get().Stored().size() == 2; }));
  const std::map<std::string, std::string> stored = Downloads::Get().Stored();
  EXPECT_EQ(stored.at(kBanners[0].place), kBanners[0].bytes);
  EXPECT_EQ(stored.at(kBanners[1].place), kBanners[1].bytes);
  {
    // Reading the fields directly needs the lock. The block releases it before the service is used
    // again, because the callbacks take the same lock.
    Downloads& d = Downloads::Get();
    platform::MutexLock lock(&d.mu);
    EXPECT_EQ(d.otherCalls, 0);
    EXPECT_FALSE(d.requested.empty());
  }

  service->ShowBanner(nullptr, 1000, 0.5f, 1024, 768);  // an empty place: ignored
  // Ten samples, 20 ms apart, span at least 180 ms from first to last. The checks below expect
  // them merged into one entry for the place, with a display time above zero.
  for (int i = 0; i < 10; ++i) {
    service->ShowBanner(kBanners[1].place.c_str(), 1000, 0.5f, 1024, 768);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  service->UnsubscribeZone(kZone);
  ASSERT_TRUE(WaitUntil([&] { return !test::RequestsOfKind(&server_, ADE::kReportKind).empty(); }));
  const std::vector<ADE::Message> reports = test::RequestsOfKind(&server_, ADE::kReportKind);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].reports.size(), 1u);
  EXPECT_EQ(reports[0].reports[0].placeId, kBanners[1].place);
  EXPECT_EQ(reports[0].reports[0].applicationId, "APP");
  EXPECT_GT(std::stoi(reports[0].reports[0].displayTime), 0);
  // The client data given to CreateService arrives in `blob2` as raw bytes.
  EXPECT_EQ(std::string(reports[0].blob2.begin(), reports[0].blob2.end()), "the host's data");
  EXPECT_TRUE(ReleaseService());
}

TEST_F(ServiceTest, EmptyStorageFolderStillStartsAndDelivers) {
  settings_.folder.clear();
  ASSERT_TRUE(CreateService("APP", "", settings_));
  GetService()->SetDownloadCompleteCallback(Downloads::Complete);
  ASSERT_TRUE(GetService()->SubscribeZone(kZone));
  ASSERT_TRUE(WaitUntil([] { return Downloads::Get().Stored().size() == 2; }));
  // With an empty folder setting CreateService skips making directories, so not even the nested
  // folder from SetUp may appear here.
  EXPECT_TRUE(folder_.Names().empty());
}

}  // namespace
}  // namespace QUIBEX
