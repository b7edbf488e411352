// Many starts and stops in one process: the plug-in's code linked with the
// real service, against the scripted ad server, with a banner showing under
// way at every stop. Short waits, so that 50 cycles stay quick.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ade/testing/short_timings.h"
#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "host/quibex_host_control.h"
#include "net/service.h"
#include "plugin/entry_points.h"
#include "plugin/module_state.h"
#include "plugin/testing/host_hooks.h"
#include "plugin/testing/scoped_environment.h"
#include "service/service.h"
#include "service/testing/ad_script.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace {

using QuibexTest::WaitUntil;

constexpr char kPassPhrase[] = "cycle test phrase 93d";

TEST(PluginCyclesTest, FiftyCyclesWithAShowingUnderWayAtEachUninit) {
  QUIBEX::test::HostReset host;
  QuibexTest::TestFolder folder;
  QUIBEX::test::ScopedEnvironment env;
  NET::Service network;
  ADE::test::TestAdServer server;
  const QUIBEX::test::AdScript script({{"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "b.gif", "GIF89a"}});
  Transport::SetPassPhrase(kPassPhrase);
  ASSERT_TRUE(network.Init());
  ASSERT_TRUE(server.Start());
  script.InstallOn(&server);
  env.Set("QUIBEX_SERVER", "");
  env.Set("QUIBEX_PASSPHRASE", kPassPhrase);
  env.Set("QUIBEX_LOCAL_PORT", std::to_string(server.port()));
  env.Set("QUIBEX_DATA_DIR", folder.File("data"));

  QUIBEX::PluginOptions options;
  options.releasePause = std::chrono::milliseconds(5);
  QUIBEX::ResetModuleForTesting(options);
  ADE::MessageHandlerTimings timings;
  timings.poll_period = std::chrono::milliseconds(5);
  timings.local_connect_polls = 400;
  timings.reply_polls = 400;
  QUIBEX::SetServiceTimingsForTesting(timings);
  QUIBEX::test::LogCapture log;

  constexpr int kCycles = 50;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    InitQuibex("cycle");
    ASSERT_NE(QUIBEX::GetService(), nullptr) << "cycle " << cycle;
    if (cycle % 10 == 0) {
      // Now and then the banner arrives first, so that the stop also meets
      // a subscriber with samples to report.
      ASSERT_TRUE(WaitUntil([] { return !Wrapper::MemStoreKeys().empty(); }));
    }
    ASSERT_TRUE(StartQuibex(true));
    ASSERT_TRUE(StartQuibex(true));  // two showings at once
    std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 3 * 60));
    UninitQuibex();
    ASSERT_EQ(QUIBEX::GetService(), nullptr);
    // A showing caught in a (quick) host call ends right after.
    ASSERT_TRUE(WaitUntil([] { return QUIBEX::Module().bannerThreads.RunningForTesting() == 0; }));
  }
  int waited = 0;
  for (const std::string& line : log.Lines()) waited += line == "Quibex thread:WAIT_OBJECT_0";
  EXPECT_EQ(waited, kCycles);
  EXPECT_TRUE(Wrapper::Hyperlinks().empty());  // every showing was stopped, none ran out

  QUIBEX::SetServiceTimingsForTesting(ADE::MessageHandlerTimings());
  QUIBEX::ResetModuleForTesting();
  server.Stop();
  Transport::ClearPassPhrase();
}

// A click query that blocks the first thread to ask after Arm until
// Release, as one that waits for the host's own thread does. Any later call
// of a thread it blocked is counted: a stopped showing makes none.
class BlockingClick {
 public:
  static bool Answer(void* context) {
    auto* self = static_cast<BlockingClick*>(context);
    // Thread ids are reused, thread-local flags start anew with each thread.
    static thread_local bool blockedHere = false;
    std::unique_lock<std::mutex> lock(self->mu_);
    if (blockedHere) ++self->callsAgain_;
    if (!self->armed_) return false;
    self->armed_ = false;
    blockedHere = true;
    const int round = ++self->round_;
    self->changed_.notify_all();
    self->changed_.wait(lock, [self, round] { return self->released_ >= round; });
    return false;
  }
  void Arm() {
    std::lock_guard<std::mutex> lock(mu_);
    armed_ = true;
  }
  bool WaitBlocked() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(15), [this] { return !armed_; });
  }
  // Lets every thread blocked so far go.
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = round_;
    changed_.notify_all();
  }
  int CallsAgain() {
    std::lock_guard<std::mutex> lock(mu_);
    return callsAgain_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool armed_ = false;
  int round_ = 0;
  int released_ = 0;
  int callsAgain_ = 0;
};

// At every stop one showing is blocked inside a host call. It is let go
// right after UninitQuibex, during it, or only once the next service runs:
// the service is released with no banner thread inside it, and a thread that
// comes back calls neither the host nor any service again (the sanitizers
// watch the released service).
TEST(PluginCyclesTest, FiftyCyclesWithAShowingBlockedInAHostCallAtEachUninit) {
  QUIBEX::test::HostReset host;
  QuibexTest::TestFolder folder;
  QUIBEX::test::ScopedEnvironment env;
  NET::Service network;
  ADE::test::TestAdServer server;
  const QUIBEX::test::AdScript script({{"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "b.gif", "GIF89a"}});
  Transport::SetPassPhrase(kPassPhrase);
  ASSERT_TRUE(network.Init());
  ASSERT_TRUE(server.Start());
  script.InstallOn(&server);
  env.Set("QUIBEX_SERVER", "");
  env.Set("QUIBEX_PASSPHRASE", kPassPhrase);
  env.Set("QUIBEX_LOCAL_PORT", std::to_string(server.port()));
  env.Set("QUIBEX_DATA_DIR", folder.File("data"));

  QUIBEX::PluginOptions options;
  options.bannerStep = std::chrono::milliseconds(5);
  options.latestThreadWait = std::chrono::milliseconds(20);
  options.releasePause = std::chrono::milliseconds(5);
  QUIBEX::ResetModuleForTesting(options);
  QUIBEX::SetServiceTimingsForTesting(ADE::test::ShortTimings());
  QUIBEX::test::LogCapture log;
  BlockingClick click;
  Wrapper::SetBannerClickedHook(&BlockingClick::Answer, &click);

  constexpr int kCycles = 50;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    InitQuibex("cycle");
    ASSERT_NE(QUIBEX::GetService(), nullptr) << "cycle " << cycle;
    if (cycle % 3 == 1) click.Release();  // the last cycle's, while this service runs
    // Two showings, one blocked: the earlier one, or on odd cycles either
    // (the first to ask once armed), so that now and then the latest.
    if (cycle % 2 == 0) click.Arm();
    ASSERT_TRUE(StartQuibex(true));
    if (cycle % 2 == 1) click.Arm();
    ASSERT_TRUE(StartQuibex(true));
    ASSERT_TRUE(click.WaitBlocked()) << "cycle " << cycle;
    std::thread releaser;
    if (cycle % 3 == 2) {
      releaser = std::thread([&click, cycle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 4 * 10));
        click.Release();
      });
    }
    UninitQuibex();
    if (releaser.joinable()) releaser.join();
    ASSERT_EQ(QUIBEX::GetService(), nullptr) << "cycle " << cycle;
    if (cycle % 3 == 0) click.Release();
  }
  click.Release();
  EXPECT_TRUE(WaitUntil([] { return QUIBEX::Module().bannerThreads.RunningForTesting() == 0; }));
  EXPECT_EQ(click.CallsAgain(), 0);
  EXPECT_TRUE(Wrapper::Hyperlinks().empty());  // a stop sends no command
  int released = 0;
  for (const std::string& line : log.Lines()) {
    released += line == "Quibex AdClient library was successfully de-initialized.";
  }
  EXPECT_EQ(released, kCycles);

  Wrapper::SetBannerClickedHook(nullptr, nullptr);
  QUIBEX::SetServiceTimingsForTesting(ADE::MessageHandlerTimings());
  QUIBEX::ResetModuleForTesting();
  server.Stop();
  Transport::ClearPassPhrase();
}

}  // namespace
