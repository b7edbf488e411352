// Many starts and stops in one process: the plug-in's code linked with the
// real service, against the scripted ad server, with a banner showing under
// way at every stop. Short waits, so that 50 cycles stay quick.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "host/host_control.h"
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
    ASSERT_EQ(QUIBEX::Module().bannerThreads.KeptForTesting(), 0u);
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

}  // namespace
