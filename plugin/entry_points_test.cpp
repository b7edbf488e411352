// The seven exports against a fake service and the real host module.
#include "plugin/entry_points.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "host/quibex_host_control.h"
#include "plugin/module_state.h"
#include "plugin/testing/fake_service.h"
#include "plugin/testing/host_hooks.h"
#include "plugin/testing/scoped_environment.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace QUIBEX {
namespace {

// Takes the exports through whole start, show and stop cycles and checks what each leaves behind:
// the log lines, the factory's counts of services created and released, the calls the fake service
// got, and the threads still kept. A test usually writes the ini file, has InitDvPlugin read it,
// starts the service with InitQuibex, and only then calls StartQuibex, which refuses while no
// service runs. Module state, factory, pass phrase and host settings are shared by the whole
// process, so the fixture resets them around each test. Tests that depend on timing first wait
// until the showing has reached the state they are about.
constexpr char kPassPhrase[] = "plug-in test phrase 7c1";

using QuibexTest::WaitUntil;

// TearDown runs before any member is destroyed, so the UninitQuibex in it still has the folder,
// the environment and the log capture in place.
class EntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Wrapper::SetIniFolder(folder_.folder().c_str());
    PluginOptions fast;
    fast.bannerStep = std::chrono::milliseconds(1);
    // StopService sleeps for this long between unsubscribing and settling, so the normal pause
    // would be added to each test that stops a running service.
    fast.releasePause = std::chrono::milliseconds(1);
    ResetModuleForTesting(fast);
    test::ResetFactory();
    // Overrides whatever the calling environment holds for these names, so that it cannot change
    // the settings a test expects.
    for (const char* name : {"QUIBEX_SERVER", "QUIBEX_LOCAL_PORT", "QUIBEX_DATA_DIR"}) {
      env_.Set(name, "");
    }
    // StartService gives up before creating a service when it finds no pass phrase, so the tests
    // need one by default.
    env_.Set("QUIBEX_PASSPHRASE", kPassPhrase);
  }
  void TearDown() override {
    // A test may end with the service running and showings under way. The stop comes first because
    // it works on the module state and the service that the following resets replace.
    UninitQuibex();
    ResetModuleForTesting();
    test::ResetFactory();
    // UninitQuibex returns early when idle and then leaves the pass phrase alone, so it is cleared
    // here in any case.
    Transport::ClearPassPhrase();
  }

  void WriteIni(const std::string& body) {
    // Opening truncates, so each call replaces the whole file and a key from an earlier call is
    // gone. The stream closes on return, which puts the text on disk before InitDvPlugin reads it.
    std::ofstream out(folder_.File("quibex.ini"), std::ios::binary);
    out << "[quibex]\n" << body;
  }

  test::FakeService* Service() { return test::Factory().last; }

  test::HostReset reset_;  // before the capture, which it would detach
  QuibexTest::TestFolder folder_;
  test::ScopedEnvironment env_;
  test::LogCapture log_;
};

TEST_F(EntryPointsTest, PluginInfoAndPlaceTable) {
  // Both buffers have exactly the promised minimum size: six letters and the terminator make 7,
  // seven characters and the terminator make 8.
  wchar_t name[7];
  wchar_t version[8];
  GetDvPluginInfo(name, version);
  EXPECT_EQ(std::wstring(name), L"QuiBex");
  EXPECT_EQ(std::wstring(version), L"1.0.0.0");
  EXPECT_STREQ(BannerPlaceId(0, true), "DUNVIK_MAINZONE_PAIDGAME_BEFORE");
  EXPECT_STREQ(BannerPlaceId(7, true), "DUNVIK_MAINZONE_PAIDGAME_BEFORE");
  EXPECT_STREQ(BannerPlaceId(1, true), "DUNVIK_MAINZONE_FREEGAME_BEFORE");
  EXPECT_STREQ(BannerPlaceId(0, false), "DUNVIK_MAINZONE_PAIDGAME_AFTER");
  EXPECT_STREQ(BannerPlaceId(1, false), "DUNVIK_MAINZONE_FREEGAME_AFTER");
  EXPECT_STREQ(BannerPlaceId(-1, false), "DUNVIK_MAINZONE_FREEGAME_AFTER");
  // On two char pointers EXPECT_EQ compares addresses, not text, so this checks that both pages
  // share one string.
  EXPECT_EQ(BannerPlaceId(7, false), BannerPlaceId(0, false));  // one constant text
  CleanupDvPlugin();
}

TEST_F(EntryPointsTest, OnStartValuesThatAllowOrForbidAShowingBeforeTheGame) {
  const struct {
    const char* line;
    bool allowed;
  } cases[] = {
      {"onstart=0\n", false},    {"onstart=00\n", true},
      {"onstart=false\n", true}, {"onstart= 0\n", false},  // the reader trims blanks around values
      {"onstart=\n", true},      {"", true}};
  // The service starts once and runs through all the cases, so StartQuibex's answer depends on the
  // setting alone. Showings started by the allowed cases are left for TearDown to stop.
  InitQuibex("client");
  for (const auto& c : cases) {
    WriteIni(c.line);
    InitDvPlugin();
    const bool started = StartQuibex(true);
    EXPECT_EQ(started, c.allowed) << c.line;
  }
}

// The cases build on each other, so their order matters: a rejected value keeps the result of the
// case before it. From the initial 10000 ms, "0" changes nothing, "150" is capped at 100 seconds
// and gives 100000, "abc" keeps that, "7" gives 7000 and "-3" keeps 7000. "7s" counts as 7, and
// the "100" before it makes sure that its 7000 is not a leftover.
TEST_F(EntryPointsTest, BannerTimeFromTheFileKeepsThePreviousValueWhenNotPositive) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"", 10000}, {"0", 10000}, {"150", 100000}, {"abc", 100000},
               {"7", 7000}, {"-3", 7000}, {"100", 100000}, {"7s", 7000}};
  for (const auto& c : cases) {
    WriteIni(std::string("bannertime=") + c.value + "\n");
    InitDvPlugin();
    EXPECT_EQ(Module().bannerTime.load(), c.expected) << c.value;
  }
  EXPECT_TRUE(log_.Lines().empty());  // reading the settings logs nothing
}

TEST_F(EntryPointsTest, OnExitZeroForbidsOnlyTheShowingAfterTheGame) {
  WriteIni("onexit=0\nbannertime=1\n");
  InitDvPlugin();
  InitQuibex(nullptr);
  // The service runs for both calls, so the different answers come from the onexit setting and not
  // from a missing service.
  EXPECT_FALSE(StartQuibex(false));
  EXPECT_TRUE(StartQuibex(true));
}

TEST_F(EntryPointsTest, StartQuibexBeforeOrAfterAFailedInitQuibexStartsNothing) {
  // Refused because nothing runs yet; the calls after the failed start are refused because running
  // is set only once CreateAndSubscribe has succeeded.
  EXPECT_FALSE(StartQuibex(true));
  test::Factory().fail = true;
  InitQuibex("c");
  EXPECT_TRUE(log_.Contains("failed to initialize Quibex AdClient"));
  EXPECT_FALSE(StartQuibex(true));
  EXPECT_FALSE(StartQuibex(false));
  EXPECT_EQ(Module().bannerThreads.KeptForTesting(), 0u);
  // The pass phrase is set before the service is created, so a failed creation has to clear it
  // again.
  EXPECT_FALSE(Transport::HasPassPhrase());
  UninitQuibex();  // idle: nothing
  // Comparing the whole log also shows that the refused StartQuibex calls and the idle
  // UninitQuibex wrote nothing.
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"failed to initialize Quibex AdClient"});
}

TEST_F(EntryPointsTest, InitQuibexWithoutPassPhraseSaysSoWithoutCreatingAService) {
  env_.Set("QUIBEX_PASSPHRASE", "");
  InitQuibex("c");
  EXPECT_EQ(test::Factory().creates, 0);
  const std::vector<std::string> lines = log_.Lines();
  // Two lines are expected: first the reason, then the general failure line that other failed
  // starts log too.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("pass phrase"), std::string::npos);
  EXPECT_EQ(lines[1], "failed to initialize Quibex AdClient");
  EXPECT_FALSE(StartQuibex(true));
}

TEST_F(EntryPointsTest, InitQuibexStartsTheServiceWithTheSettingsAndSubscribesTheMainZone) {
  WriteIni("server=ads.test:4444\npassphrase=ini phrase\n");
  env_.Set("QUIBEX_LOCAL_PORT", "19191");
  env_.Set("QUIBEX_DATA_DIR", folder_.File("data"));
  InitDvPlugin();
  InitQuibex("host data");
  const test::FakeFactory& factory = test::Factory();
  ASSERT_EQ(factory.creates, 1);
  EXPECT_EQ(factory.applicationId, "DUNVIKCOMMON");
  EXPECT_EQ(factory.clientData, "host data");
  EXPECT_EQ(factory.settings.remoteHost, "ads.test");
  EXPECT_EQ(factory.settings.remotePort, 4444);
  EXPECT_EQ(factory.settings.localHost, "localhost");
  EXPECT_EQ(factory.settings.localPort, 19191);
  EXPECT_EQ(factory.settings.folder, folder_.File("data"));
  // Recorded by the factory during creation, so it proves the order: the pass phrase is set before
  // CreateService is called.
  EXPECT_TRUE(factory.hadPassPhrase);
  ASSERT_NE(Service(), nullptr);
  EXPECT_NE(Service()->requestCallback(), nullptr);
  EXPECT_NE(Service()->completeCallback(), nullptr);
  EXPECT_EQ(Service()->Calls(), std::vector<std::string>{"subscribe:DUNVIKCOMMON_MAINZONE"});
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Quibex AdClient was successfully initialized"});
  // Neither source of the pass phrase may show up in the log, whichever of the two was used.
  EXPECT_FALSE(log_.Mentions(kPassPhrase));
  EXPECT_FALSE(log_.Mentions("ini phrase"));

  InitQuibex("again");  // while running: nothing
  EXPECT_EQ(factory.creates, 1);
  EXPECT_EQ(log_.Lines().size(), 1u);
}

// In both cases the exception comes when a service is already published, so RollBackStart finds it
// through GetService and releases it. That accounts for one release per failed start. The
// exception also skips the line that sets running, which is why the repeated InitQuibex is not
// turned away as a second start.
TEST_F(EntryPointsTest, InitQuibexThatThrowsPartwayLeavesNoServiceAndCanBeRepeated) {
  const struct {
    const char* what;
    bool inCreate;
    bool inSubscribe;
  } cases[] = {{"thrown by a start that published the service", true, false},
               {"thrown by the subscription", false, true}};
  for (const auto& c : cases) {
    // Brings the counters back to zero, so that the expected numbers hold for each case by itself.
    test::ResetFactory();
    test::Factory().throwAfterPublishing = c.inCreate;
    test::Factory().throwInSubscribe = c.inSubscribe;
    InitQuibex("c");
    EXPECT_TRUE(log_.Contains("failed to initialize Quibex AdClient")) << c.what;
    EXPECT_EQ(GetService(), nullptr) << c.what;
    EXPECT_EQ(test::Factory().releases, 1) << c.what;
    EXPECT_FALSE(Transport::HasPassPhrase()) << c.what;
    EXPECT_FALSE(StartQuibex(true)) << c.what;

    // Back where it was before the call: the next one starts afresh.
    test::Factory().throwAfterPublishing = false;
    test::Factory().throwInSubscribe = false;
    InitQuibex("c");
    EXPECT_EQ(test::Factory().creates, 2) << c.what;
    ASSERT_NE(Service(), nullptr) << c.what;
    EXPECT_EQ(Service()->Calls(), std::vector<std::string>{"subscribe:DUNVIKCOMMON_MAINZONE"});
    EXPECT_TRUE(StartQuibex(true)) << c.what;
    UninitQuibex();
    // One release from the rollback and one from this regular stop.
    EXPECT_EQ(test::Factory().releases, 2) << c.what;
  }
}

TEST_F(EntryPointsTest, NullClientDataCountsAsEmpty) {
  InitQuibex(nullptr);
  EXPECT_EQ(test::Factory().clientData, "");
}

TEST_F(EntryPointsTest, UninitWithoutAShowingLogsNoWaitUnsubscribesAndReleases) {
  InitQuibex("c");
  test::FakeService* service = Service();
  ASSERT_NE(service, nullptr);
  UninitQuibex();
  EXPECT_EQ(test::Factory().releases, 1);
  // The list is the service's calls as they stood when it was released, so it shows that the
  // unsubscription came before the release.
  EXPECT_EQ(test::Factory().callsAtRelease,
            (std::vector<std::string>{"subscribe:DUNVIKCOMMON_MAINZONE",
                                      "unsubscribe:DUNVIKCOMMON_MAINZONE"}));
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                              "Quibex AdClient was successfully initialized",
                              "Quibex AdClient library was successfully de-initialized.",
                          }));
  EXPECT_FALSE(Transport::HasPassPhrase());
  EXPECT_FALSE(StartQuibex(true));
  UninitQuibex();  // a second one does nothing
  EXPECT_EQ(test::Factory().releases, 1);
  EXPECT_EQ(log_.Lines().size(), 2u);
}

TEST_F(EntryPointsTest, UninitDuringAShowingWaitsForItThenUnsubscribesBeforeRelease) {
  // 100 seconds is far longer than the test takes, so the showing can end only because it was
  // stopped.
  WriteIni("bannertime=100\n");
  InitDvPlugin();
  InitQuibex("c");
  test::FakeService* service = Service();
  ASSERT_TRUE(StartQuibex(true));
  // The loop gives up after 10 seconds, so a showing that does not sample fails the assertion
  // below instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (service->Samples() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(service->Samples(), 3);
  // Samples are counted apart from Calls(): after three of them the list still holds just the
  // subscription.
  EXPECT_EQ(service->Calls(), std::vector<std::string>{"subscribe:DUNVIKCOMMON_MAINZONE"});
  UninitQuibex();
  EXPECT_EQ(Module().bannerThreads.KeptForTesting(), 0u);
  EXPECT_FALSE(test::Factory().shownWhileReleased);
  EXPECT_EQ(test::Factory().callsAtRelease.back(), "unsubscribe:DUNVIKCOMMON_MAINZONE");
  const std::vector<std::string> lines = log_.Lines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Quibex AdClient was successfully initialized",
                       "Quibex thread:WAIT_OBJECT_0",
                       "Quibex AdClient library was successfully de-initialized.",
                   }));
  EXPECT_TRUE(Wrapper::Hyperlinks().empty());  // a stop sends no command
}

TEST_F(EntryPointsTest, UninitLogsNoWaitForAShowingThatEndedBefore) {
  WriteIni("bannertime=1\n");
  InitDvPlugin();
  InitQuibex("c");
  Wrapper::SetBannerClicked(true);  // ends after its first sample
  ASSERT_TRUE(StartQuibex(true));
  // Waits until MarkEnded has run. LatestRunning is then false when UninitQuibex asks, so it skips
  // the wait and its log line; stopping sooner could log WAIT_OBJECT_0.
  ASSERT_TRUE(WaitUntil([] { return Module().bannerThreads.RunningForTesting() == 0; }));
  UninitQuibex();
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                              "Quibex AdClient was successfully initialized",
                              "Quibex AdClient library was successfully de-initialized.",
                          }));
  EXPECT_EQ(test::Factory().releases, 1);
}

// The wait for the latest showing gives up after 20 ms while a ShowBanner call of 300 ms is still
// under way, hence the timeout line. Settle then has no time limit for a thread inside a service
// call, so the release still comes after that call has returned and the thread has been joined.
TEST_F(EntryPointsTest, UninitLogsATimeoutForASlowShowingAndStillJoinsBeforeRelease) {
  PluginOptions options = Module().options;
  options.latestThreadWait = std::chrono::milliseconds(20);
  Module().options = options;
  WriteIni("bannertime=100\n");
  InitDvPlugin();
  InitQuibex("c");
  test::FakeService* service = Service();
  service->showDelayMs = 300;
  ASSERT_TRUE(StartQuibex(false));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The stop must find the thread inside ShowBanner. Stopped before its first sample, the showing
  // could end within the 20 ms and no timeout would be logged.
  while (service->ShowingNow() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  UninitQuibex();
  EXPECT_TRUE(log_.Contains("Quibex thread:WAIT_TIMEOUT"));
  EXPECT_FALSE(test::Factory().shownWhileReleased);
  EXPECT_EQ(Module().bannerThreads.KeptForTesting(), 0u);
  EXPECT_EQ(test::Factory().releases, 1);
}

// A click query that blocks until released, as one that waits for the
// host's own thread does.
class BlockingClick {
 public:
  // Runs on the showing's thread. The wait gives up the mutex, so the test can call Asked and
  // Release meanwhile. Both sides share one condition variable, and each checks its own predicate
  // after a wake-up. Once released_ is set it stays set, so later queries return at once.
  static bool Answer(void* context) {
    auto* self = static_cast<BlockingClick*>(context);
    std::unique_lock<std::mutex> lock(self->mu_);
    ++self->asked_;
    self->changed_.notify_all();
    self->changed_.wait(lock, [self] { return self->released_; });
    return false;
  }
  bool WaitAsked() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return asked_ > 0; });
  }
  int Asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int asked_ = 0;
  bool released_ = false;
};

// A blocked query costs the full 1000 ms wait and the 500 ms pause, about 1.5 s, because Settle
// does not wait for a thread inside a host call. A showing in its pause is woken by the stop and
// ends at once, which leaves little more than the 500 ms.
TEST_F(EntryPointsTest, UninitKeepsItsBoundWhenAShowingIsBlockedInAHostCall) {
  const struct {
    const char* what;
    bool blocks;
    const char* waitLine;
    std::size_t keptAfter;
  } cases[] = {
      {"a click query blocked until released", true, "Quibex thread:WAIT_TIMEOUT", 1},
      {"a showing in its pause", false, "Quibex thread:WAIT_OBJECT_0", 0},
  };
  for (const auto& c : cases) {
    ResetModuleForTesting();  // the real waits: 1000 ms, then the 500 ms pause
    test::ResetFactory();
    WriteIni("bannertime=100\n");
    InitDvPlugin();
    InitQuibex("c");
    // The showing's thread uses this object through the hook, so it must outlive the query. The
    // iteration therefore waits for that thread to end before it removes the hook and leaves the
    // scope.
    BlockingClick click;
    if (c.blocks) Wrapper::SetBannerClickedHook(&BlockingClick::Answer, &click);
    ASSERT_TRUE(StartQuibex(true)) << c.what;
    if (c.blocks) {
      // Ensures that the thread is already blocked in the query when the stop begins; otherwise it
      // could see the stop first and end in time.
      ASSERT_TRUE(click.WaitAsked()) << c.what;
    } else {
      ASSERT_TRUE(WaitUntil([this] { return Service()->Samples() >= 2; })) << c.what;
    }

    // On a thread of its own, so that an UninitQuibex that never returns
    // fails the test instead of hanging it.
    std::atomic<bool> returned{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread host([&] {
      UninitQuibex();
      returned = true;
    });
    const bool inTime = WaitUntil([&] { return returned.load(); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(inTime) << c.what << ": UninitQuibex did not return";
    std::printf("UninitQuibex with %s: %.3f s\n", c.what, seconds);
    const std::size_t kept = Module().bannerThreads.KeptForTesting();
    // Comes before the join, so that an UninitQuibex that is waiting for the click can finish and
    // the join gets through.
    click.Release();
    host.join();

    EXPECT_TRUE(log_.Contains(c.waitLine)) << c.what;
    EXPECT_EQ(test::Factory().releases, 1) << c.what;
    EXPECT_FALSE(test::Factory().shownWhileReleased) << c.what;
    EXPECT_EQ(kept, c.keptAfter) << c.what;
    // Back from the host, the stopped showing ends without a further call.
    ASSERT_TRUE(WaitUntil([] { return Module().bannerThreads.RunningForTesting() == 0; }));
    // Still one query after the release: EndHostCall reported the stop, so the showing did not go
    // round again.
    EXPECT_EQ(click.Asked(), c.blocks ? 1 : 0) << c.what;
    EXPECT_TRUE(Wrapper::Hyperlinks().empty()) << c.what;
    // The next start joins it.
    Wrapper::SetBannerClickedHook(nullptr, nullptr);
    Module().options.releasePause = std::chrono::milliseconds(1);
    InitQuibex("again");
    // StartService calls JoinEnded before it creates the service, and no showing has been started
    // since, so the list is empty.
    EXPECT_EQ(Module().bannerThreads.KeptForTesting(), 0u) << c.what;
    UninitQuibex();
  }
}

TEST_F(EntryPointsTest, EndedShowingsAreReapedAtTheNextStart) {
  WriteIni("bannertime=1\n");
  InitDvPlugin();
  InitQuibex("c");
  Wrapper::SetBannerClicked(true);  // each showing ends after its first sample
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(StartQuibex(i % 2 == 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Service()->Samples() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Exactly five, one sample for each showing, as the click ends each after its first.
  ASSERT_EQ(Service()->Samples(), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them return
  ASSERT_TRUE(StartQuibex(true));
  // Start joins the ended threads before it adds its own. The new showing accounts for one; the
  // second allows for an earlier thread that had not yet marked its end after the 50 ms.
  EXPECT_LE(Module().bannerThreads.KeptForTesting(), 2u);
}

}  // namespace
}  // namespace QUIBEX
