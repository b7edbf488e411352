// Figures of the whole system with the plug-in loaded as a host loads it and
// the scripted ad server answering at once on the local endpoint:
//  - time from InitQuibex to the first banner in the memory store;
//  - how long UninitQuibex blocks, with and without a report to send;
//  - processor time of the process per second while the plug-in idles.
// Printed, never asserted. The processor time comes from std::clock, which
// counts processor time on POSIX only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ade/test_ad_server.h"
#include "ade/test_support.h"
#include "host/host_control.h"
#include "net/service.h"
#include "plugin/test_support.h"
#include "service/test_support.h"
#include "tools/host/plugin_module.h"
#include "transport/passphrase_cipher.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const char kPhrase[] = "measurement phrase 41a";
  HostTool::PluginModule plugin(QUIBEX_PLUGIN_FILE);
  if (!plugin.loaded()) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", plugin.error().c_str());
    return 1;
  }
  QUIBEX::test::HostReset host;
  ADE::test::TestFolder folder;
  QUIBEX::test::ScopedEnvironment env;
  NET::Service network;
  ADE::test::TestAdServer server;
  const QUIBEX::test::AdScript script(
      {{"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "b.gif", std::string(20000, 'b')}});
  Transport::SetPassPhrase(kPhrase);
  if (!network.Init() || !server.Start()) {
    std::fprintf(stderr, "cannot start the scripted ad server\n");
    return 1;
  }
  server.KeepRequests(false);
  script.InstallOn(&server);
  env.Set("QUIBEX_SERVER", "");
  env.Set("QUIBEX_PASSPHRASE", kPhrase);
  env.Set("QUIBEX_LOCAL_PORT", std::to_string(server.port()));
  Wrapper::SetIniFolder(folder.folder().c_str());
  {
    std::ofstream ini(folder.File("quibex.ini"));
    ini << "[quibex]\nbannertime=1\n";
  }
  Wrapper::SetLogFile(folder.File("host.log").c_str());
  plugin.InitDvPlugin();

  constexpr int kRounds = 5;
  std::vector<double> firstBanner, uninitIdle, uninitReport, cpuPerSecond;
  for (int round = 0; round < kRounds; ++round) {
    for (int withReport = 0; withReport < 2; ++withReport) {
      // A fresh folder each time: the first banner comes from the server.
      env.Set("QUIBEX_DATA_DIR", folder.File("data" + std::to_string(round * 2 + withReport)));
      Wrapper::Reset();
      Wrapper::SetIniFolder(folder.folder().c_str());
      Wrapper::SetLogFile(folder.File("host.log").c_str());
      const Clock::time_point start = Clock::now();
      plugin.InitQuibex("measure");
      if (!ADE::test::WaitUntil([] { return !Wrapper::MemStoreKeys().empty(); })) {
        std::fprintf(stderr, "no banner arrived\n");
        return 1;
      }
      firstBanner.push_back(Ms(Clock::now() - start));
      if (withReport == 0) {
        const std::clock_t cpu0 = std::clock();
        const Clock::time_point wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double cpuMs = 1000.0 * (std::clock() - cpu0) / CLOCKS_PER_SEC;
        cpuPerSecond.push_back(cpuMs / (Ms(Clock::now() - wall0) / 1000.0));
      } else {
        plugin.StartQuibex(true);
        ADE::test::WaitUntil([] { return !Wrapper::Hyperlinks().empty(); });
      }
      const Clock::time_point stop = Clock::now();
      plugin.UninitQuibex();
      (withReport != 0 ? uninitReport : uninitIdle).push_back(Ms(Clock::now() - stop));
    }
  }
  server.Stop();
  std::printf("InitQuibex to first banner in the memory store: median %.1f ms\n",
              Median(firstBanner));
  std::printf("UninitQuibex blocks, nothing to report:         median %.1f ms\n",
              Median(uninitIdle));
  std::printf("UninitQuibex blocks, one report to send:        median %.1f ms\n",
              Median(uninitReport));
  std::printf("Processor time while idle (whole process):      median %.2f ms per second\n",
              Median(cpuPerSecond));
  return 0;
}
