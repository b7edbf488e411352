// The whole system as a host runs it: the built plug-in loaded at run time
// with the real host module, against the scripted ad server on the local
// endpoint (moved to the server's port with QUIBEX_LOCAL_PORT), with a real
// storage folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "host/quibex_host_control.h"
#include "net/service.h"
#include "platform/file_lock.h"
#include "plugin/testing/host_hooks.h"
#include "plugin/testing/scoped_environment.h"
#include "service/testing/ad_script.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "tools/sample_host/plugin_module.h"

namespace {

using QuibexTest::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr char kPassPhrase[] = "whole system test phrase 5e2";

// The explicit length of 9 keeps the bytes from the embedded zero on, which a plain literal would
// drop. The second banner is 70003 bytes long. The third is dated 2090, so two of the three count
// as valid now and BannersStored(2) is the full set.
const std::vector<QUIBEX::test::TestBanner> kBanners = {
    {"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "paid_before.gif", std::string("GIF89a\0\x01\xfe", 9)},
    {"DUNVIK_MAINZONE_FREEGAME_AFTER", "free_after.png", std::string(70000, '\x89') + "END"},
    {"DUNVIK_MAINZONE_FREEGAME_BEFORE", "future.gif", "not yet", "01.01.2090 00:00:00",
     "02.01.2090 00:00:00"},
};

// Widens byte by byte, which is right for ASCII text such as the place names here.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Each test calls InitQuibex itself, so it can still change the ini file, the script or the
// environment that SetUp prepared. The plug-in and the server are both stopped in TearDown, before
// any member is destroyed.
class WholeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.loaded()) << plugin_.error();
    Transport::SetPassPhrase(kPassPhrase);  // the test server's copy of the cipher
    ASSERT_TRUE(network_.Init());
    ASSERT_TRUE(server_.Start());
    script_.InstallOn(&server_);
    env_.Set("QUIBEX_SERVER", "");
    env_.Set("QUIBEX_PASSPHRASE", kPassPhrase);
    env_.Set("QUIBEX_LOCAL_PORT", std::to_string(server_.port()));
    env_.Set("QUIBEX_DATA_DIR", folder_.File("data"));
    Wrapper::SetIniFolder(folder_.folder().c_str());
    WriteIni("bannertime=2\n");
  }
  // GoogleTest runs this even when SetUp failed, hence the check that the module was loaded. The
  // plug-in stops first, while the server can still answer it. After a test that ended normally
  // this is a further UninitQuibex call.
  void TearDown() override {
    if (plugin_.loaded()) plugin_.UninitQuibex();
    server_.Stop();
  }

  // Opening the file truncates it, so a later call replaces the settings of an earlier one. Binary
  // mode keeps the CR LF line ends as written.
  void WriteIni(const std::string& body) {
    std::ofstream out(folder_.File("quibex.ini"), std::ios::binary);
    out << "; written by the test\r\n[quibex]\r\n" << body;
  }

  // Also holds when more than `count` banners are stored; a test that needs the exact set compares
  // the keys afterwards.
  bool BannersStored(std::size_t count) {
    return WaitUntil([&] { return Wrapper::MemStoreKeys().size() >= count; });
  }

  // Takes the hyperlink command as the sign that a showing ended. The banner thread may still run
  // for a moment after it.
  bool ShowingEnded(std::size_t links) {
    return WaitUntil([&] { return Wrapper::Hyperlinks().size() >= links; });
  }

  // The names in the storage folder.
  std::vector<std::string> DataFiles() {
    // The order is whatever the directory iterator gives, so callers should not rely on it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.File("data"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The bytes of the last report the server received.
  std::string LastReportBytes() {
    // Each report request overwrites the one before, so the last one remains; empty if there was
    // none.
    std::string bytes;
    for (const ADE::test::ReceivedRequest& request : server_.Requests()) {
      if (request.message.kind == ADE::kReportKind) bytes = request.bytes;
    }
    return bytes;
  }

  // A list file that can't be opened reads as empty too, so an empty result does not prove that
  // the file exists.
  std::string ReportList() {
    std::ifstream in(folder_.File("data") + "/ri_REPORTS", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  SampleHost::PluginModule plugin_{QUIBEX_PLUGIN_FILE};
  QUIBEX::test::HostReset host_;
  QuibexTest::TestFolder folder_;
  QUIBEX::test::ScopedEnvironment env_;
  NET::Service network_;
  ADE::test::TestAdServer server_;
  QUIBEX::test::AdScript script_{kBanners};
};

TEST_F(WholeSystemTest, ValidBannersReachTheMemoryStoreAndAShowingIsReportedOnce) {
  QUIBEX::test::LogCapture log;
  // Room for the six letters of the name and the terminating zero.
  wchar_t name[7];
  wchar_t version[8];
  plugin_.GetDvPluginInfo(name, version);
  EXPECT_EQ(std::wstring(name), L"QuiBex");
  plugin_.InitDvPlugin();
  plugin_.InitQuibex("client data of the host");
  ASSERT_TRUE(log.Contains("Quibex AdClient was successfully initialized"));

  ASSERT_TRUE(BannersStored(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong third
  // "FREEGAME" sorts before "PAIDGAME", so the second banner's key comes first.
  EXPECT_EQ(Wrapper::MemStoreKeys(),                            // in key order
            (std::vector<std::wstring>{Wide(kBanners[1].place), Wide(kBanners[0].place)}));
  for (int i = 0; i < 2; ++i) {
    std::string bytes;
    ASSERT_TRUE(Wrapper::MemStoreGet(Wide(kBanners[i].place), &bytes));
    EXPECT_EQ(bytes, kBanners[i].bytes) << kBanners[i].place;
  }
  EXPECT_STREQ(plugin_.BannerPlaceId(1, false), kBanners[1].place.c_str());

  // A showing after a free game, started once its banner is there.
  Wrapper::SetGameToStart(false);
  Wrapper::SetInitialPage(1);
  // Taken before the start and read again once the command is seen, so the measured span encloses
  // the whole showing, plus a short polling delay.
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(plugin_.StartQuibex(false));
  ASSERT_TRUE(ShowingEnded(1));
  const double showingMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_EQ(Wrapper::Hyperlinks(), std::vector<std::wstring>{L"com:banner_click"});
  // The command is the showing's last call; its thread ends right after.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  plugin_.UninitQuibex();
  EXPECT_FALSE(log.Mentions("Quibex thread:"));  // the showing had ended before
  EXPECT_TRUE(log.Contains("Quibex AdClient library was successfully de-initialized."));
  EXPECT_FALSE(log.Mentions(kPassPhrase));
  plugin_.CleanupDvPlugin();

  const std::vector<ADE::Message> reports =
      QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind);
  // One request holding one report: a showing sent twice, or split over requests, fails here.
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].reports.size(), 1u);
  const ADE::DisplayReport& report = reports[0].reports[0];
  EXPECT_EQ(report.placeId, kBanners[1].place);
  EXPECT_EQ(report.contentName, kBanners[1].content);
  EXPECT_EQ(report.applicationId, "DUNVIKCOMMON");
  EXPECT_EQ(std::string(reports[0].blob2.begin(), reports[0].blob2.end()),
            "client data of the host");
  // The bounds scale with the measured span: a showing of 2000 ms accepts 1000 to 3000. Text that
  // is not a number makes stod throw, which also fails the test.
  const double displayMs = std::stod(report.displayTime);
  EXPECT_GE(displayMs, 0.5 * showingMs) << "showing " << showingMs << " ms";
  EXPECT_LE(displayMs, 1.5 * showingMs) << "showing " << showingMs << " ms";
  // Acknowledged: the stored report is gone and the list is empty.
  EXPECT_EQ(ReportList(), "");
  for (const std::string& file : DataFiles()) {
    // rfind with position 0 matches only at the start of the name, so this is a prefix test.
    EXPECT_TRUE(file.rfind("gf_", 0) == 0 || file.rfind("ez_", 0) == 0 || file == "ri_REPORTS" ||
                file == "ri_LOCK")
        << "left behind: " << file;
  }
}

// The first run's report gets no reply, so it must survive on disk and be sent again, unchanged,
// by the second run.
TEST_F(WholeSystemTest, ReportsWithoutReplyStayOnDiskAndGoAtTheNextStartWithTheirFirstStamps) {
  WriteIni("bannertime=1\n");
  script_.AcknowledgeReports(false);
  plugin_.InitDvPlugin();
  plugin_.InitQuibex("first run");
  ASSERT_TRUE(BannersStored(2));
  Wrapper::SetGameToStart(true);
  Wrapper::SetInitialPage(7);
  ASSERT_TRUE(plugin_.StartQuibex(true));
  ASSERT_TRUE(ShowingEnded(1));
  plugin_.UninitQuibex();

  // The server records a request even when the script leaves it unacknowledged.
  ASSERT_TRUE(WaitUntil(
      [&] { return QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind).size() == 1; }));
  const ADE::Message first = QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind)[0];
  ASSERT_FALSE(first.reportId.empty());
  EXPECT_EQ(ReportList(), first.reportId + "\n");
  const std::string firstBytes = LastReportBytes();

  // Set before the second InitQuibex, because the stored report is sent without any further
  // showing.
  script_.AcknowledgeReports(true);
  plugin_.InitQuibex("second run");
  ASSERT_TRUE(WaitUntil(
      [&] { return QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind).size() == 2; }));
  const ADE::Message again = QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind)[1];
  EXPECT_EQ(again.reportId, first.reportId);
  EXPECT_EQ(again.sentTime, first.sentTime);
  // The second run passes other client data, so "first run" here shows that the stored message was
  // sent and not a newly built one.
  EXPECT_EQ(std::string(again.blob2.begin(), again.blob2.end()), "first run");
  EXPECT_EQ(LastReportBytes(), firstBytes);
  // The server has the request before the plug-in has handled the reply, so the list may empty a
  // little later.
  ASSERT_TRUE(WaitUntil([&] { return ReportList().empty(); }));
  plugin_.UninitQuibex();  // nothing was shown in this run: no new report
  EXPECT_EQ(QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind).size(), 2u);
}

// Replaces the phrase from SetUp before InitQuibex reads the environment; the failed start must
// leave StartQuibex refusing.
TEST_F(WholeSystemTest, WithoutAPassPhraseThePluginStaysIdle) {
  env_.Set("QUIBEX_PASSPHRASE", "");
  QUIBEX::test::LogCapture log;
  plugin_.InitDvPlugin();
  plugin_.InitQuibex("c");
  EXPECT_TRUE(log.Contains("failed to initialize Quibex AdClient"));
  EXPECT_FALSE(plugin_.StartQuibex(true));
  plugin_.UninitQuibex();
  // Counted after UninitQuibex, so a connection made at any point of the run would show.
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// A memory store that holds every call until it is opened (or a minute has
// passed, so that a plug-in that waits for it cannot hang the test).
class BlockingStore {
 public:
  BlockingStore() { Wrapper::SetMemStoreHook(&BlockingStore::Hook, this); }
  ~BlockingStore() {
    Open();
    // The delivery thread may still be inside the hook: wait until it left.
    QuibexTest::WaitUntil([&] { return inside_ == 0; });
    Wrapper::SetMemStoreHook(nullptr, nullptr);
  }
  void Open() { open_ = true; }
  bool WaitEntered() {
    return QuibexTest::WaitUntil([&] { return entered_ > 0; });
  }

 private:
  static void Hook(void* context, const wchar_t* /*key*/, unsigned int /*length*/) {
    auto* self = static_cast<BlockingStore*>(context);
    ++self->inside_;
    ++self->entered_;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
    while (!self->open_ && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    --self->inside_;
  }

  std::atomic<bool> open_{false};
  std::atomic<int> entered_{0};
  std::atomic<int> inside_{0};
};

// Thousands of places of one uncached banner, and a host whose store never
// returns: the stop keeps its bound and says what it dropped.
TEST_F(WholeSystemTest, UninitKeepsItsBoundWhileTheHostsStoreBlocksForEver) {
  std::vector<QUIBEX::test::TestBanner> places;
  const std::string bytes(5000, 'S');
  for (int i = 0; i < 4096; ++i) {
    places.push_back({"PLACE_" + std::to_string(i), "shared.gif", bytes});
  }
  QUIBEX::test::AdScript shared(places);
  shared.InstallOn(&server_);
  BlockingStore store;
  QUIBEX::test::LogCapture log;
  plugin_.InitDvPlugin();
  plugin_.InitQuibex("c");
  ASSERT_TRUE(store.WaitEntered());
  const Clock::time_point start = Clock::now();
  plugin_.UninitQuibex();
  const double uninitMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("UninitQuibex with a blocked store: %.0f ms\n", uninitMs);
  EXPECT_LT(uninitMs, 6000);  // about 1.6 s: the showings' bound and the pause
  EXPECT_TRUE(log.Mentions("banner deliveries to the host dropped at the stop"));
  EXPECT_TRUE(log.Contains("Quibex AdClient library was successfully de-initialized."));
  store.Open();
  script_.InstallOn(&server_);  // `shared` goes first
}

// Another process that stalls while it holds the storage folder's report
// lock: the start and the stop keep their bounds, and the report made
// meanwhile goes out at a later start.
TEST_F(WholeSystemTest, AReportLockHeldElsewhereHoldsNeitherStartNorStopAndLosesNoReport) {
  WriteIni("bannertime=1\n");
  std::filesystem::create_directories(folder_.File("data"));
  auto other = std::make_unique<platform::FileLock>(folder_.File("data") + "/ri_LOCK",
                                                    std::chrono::milliseconds(1000));
  ASSERT_TRUE(other->held());
  QUIBEX::test::LogCapture log;
  plugin_.InitDvPlugin();
  Clock::time_point start = Clock::now();
  plugin_.InitQuibex("locked out");
  const double initMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ASSERT_TRUE(BannersStored(2));
  Wrapper::SetGameToStart(true);
  Wrapper::SetInitialPage(7);
  ASSERT_TRUE(plugin_.StartQuibex(true));
  ASSERT_TRUE(ShowingEnded(1));
  start = Clock::now();
  plugin_.UninitQuibex();
  const double uninitMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("with the report lock held elsewhere: InitQuibex %.0f ms, UninitQuibex %.0f ms\n",
              initMs, uninitMs);
  EXPECT_LT(initMs, 2000);
  EXPECT_LT(uninitMs, 6000);  // about 1.5 s, and the lock's 1 s bound
  EXPECT_TRUE(log.Contains(
      "Quibex AdClient: the report lock is held by another process; report stored unstamped"));
  EXPECT_TRUE(QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind).empty());

  other.reset();
  plugin_.InitQuibex("second run");
  ASSERT_TRUE(WaitUntil(
      [&] { return QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind).size() == 1; }));
  const ADE::Message report = QUIBEX::test::RequestsOfKind(&server_, ADE::kReportKind)[0];
  EXPECT_FALSE(report.reportId.empty());
  EXPECT_EQ(std::string(report.blob2.begin(), report.blob2.end()), "locked out");
  ASSERT_TRUE(WaitUntil([&] { return ReportList().empty(); }));
  for (const std::string& file : DataFiles()) EXPECT_NE(file.rfind("rp_", 0), 0u) << file;
  plugin_.UninitQuibex();  // no more log lines for the capture
}

}  // namespace
