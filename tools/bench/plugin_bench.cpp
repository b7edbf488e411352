// Figures of the whole system with the plug-in loaded as a host loads it and
// the scripted ad server answering at once on the local endpoint, printed
// as the result lines of tools/bench/bench_lines.h, one per repetition
// (QUIBEX_BENCH_REPETITIONS, default 9):
//  - time from InitQuibex to the first banner in the memory store, with an
//    empty storage folder (a zone and a file request) and a warm one (a zone
//    request), against the polling floor of those requests (two to three
//    poll periods each);
//  - how long UninitQuibex blocks;
//  - processor time per second of the plug-in's own threads while it idles,
//    against a process that only wakes once per poll period, measured over
//    the same window (tools/bench/processor_time.h);
//  - resident memory of this process, a host, over 300 cycles of
//    InitQuibex, first banner and UninitQuibex with a warm storage folder
//    and a banner time of 1 s: its growth from cycle 30 to cycle 300
//    (Linux: read from /proc).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ade/message_handler.h"
#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "host/quibex_host_control.h"
#include "net/service.h"
#include "plugin/testing/host_hooks.h"
#include "plugin/testing/scoped_environment.h"
#include "service/testing/ad_script.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "tools/bench/bench_lines.h"
#include "tools/bench/processor_time.h"
#include "tools/sample_host/plugin_module.h"
#include "transport/service.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Resident memory of this process in KiB, or -1 where /proc does not tell.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    long kib = -1;
    if (word == "VmRSS:" && status >> kib) return kib;
  }
  return -1;
}

// Processor time per second of `threads` of this process and of the idle
// process over one window of `window`; false when /proc does not tell.
bool IdleMsPerSecond(const std::vector<std::string>& threads, const std::string& floor_pid,
                     const std::vector<std::string>& floor_threads, Clock::duration window,
                     double* plugin_ms, double* floor_ms) {
  double plugin0 = 0, plugin1 = 0, floor0 = 0, floor1 = 0;
  if (!bench::ThreadsProcessorNs("self", threads, &plugin0) ||
      !bench::ThreadsProcessorNs(floor_pid, floor_threads, &floor0)) {
    return false;
  }
  std::this_thread::sleep_for(window);
  bench::ThreadsProcessorNs("self", threads, &plugin1);
  bench::ThreadsProcessorNs(floor_pid, floor_threads, &floor1);
  const double seconds = std::chrono::duration<double>(window).count();
  *plugin_ms = (plugin1 - plugin0) / 1e6 / seconds;
  *floor_ms = (floor1 - floor0) / 1e6 / seconds;
  return true;
}

// Resident memory over 300 Init-banner-Uninit cycles with the warm storage
// folder of the last repetition: the growth from cycle 30 to cycle 300.
bool MeasureHostMemory(SampleHost::PluginModule* plugin, const QuibexTest::TestFolder& folder) {
  if (ResidentKiB() < 0) {
    bench::PrintNote("plug-in", "resident memory is not shown on this platform");
    return true;
  }
  long at30 = 0;
  for (int cycle = 1; cycle <= 300; ++cycle) {
    Wrapper::Reset();
    Wrapper::SetIniFolder(folder.folder().c_str());
    Wrapper::SetLogFile(folder.File("host.log").c_str());
    plugin->InitQuibex("measure");
    if (!QuibexTest::WaitUntil([] { return !Wrapper::MemStoreKeys().empty(); })) {
      std::fprintf(stderr, "no banner arrived in cycle %d\n", cycle);
      return false;
    }
    plugin->UninitQuibex();
    if (cycle == 30) at30 = ResidentKiB();
  }
  bench::PrintSample({"plug-in",
                      "resident memory of the host over 300 Init-Uninit cycles",
                      "growth from cycle 30 to 300 (KiB)",
                      {}},
                     "KiB", 0, static_cast<double>(ResidentKiB() - at30));
  return true;
}

}  // namespace

int main() {
  const int repetitions = bench::Repetitions();
  const char kPhrase[] = "measurement phrase 41a";
  SampleHost::PluginModule plugin(QUIBEX_PLUGIN_FILE);
  if (!plugin.loaded()) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", plugin.error().c_str());
    return 1;
  }
  QUIBEX::test::HostReset host;
  QuibexTest::TestFolder folder;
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

  const ADE::MessageHandlerTimings timings;
  const double poll_ns = std::chrono::duration<double, std::nano>(timings.poll_period).count();
  const bench::Measurement empty{
      "plug-in",
      "first banner, empty storage folder",
      "InitQuibex to first banner",
      {"polling floor, 2 polls a request", "polling floor, 3 polls a request"}};
  const bench::Measurement warm{"plug-in", "first banner, warm storage folder", empty.name,
                                empty.references};
  const bench::Measurement idle{"plug-in",
                                "processor time while idle",
                                "plug-in's threads (ms per s)",
                                {"process waking every poll (ms per s)"}};
  const bench::Measurement idleReference{"plug-in", idle.kase, idle.references[0], {}};
  const std::string floor_pid =
      bench::StartIdleProcess(QUIBEX_IDLE_PROCESS, static_cast<int>(timings.poll_period.count()));
  const std::vector<std::string> floor_threads = bench::ThreadIds(floor_pid);
  if (floor_threads.empty()) {
    bench::PrintNote("plug-in", "the idle process could not be started: no idle row");
  }
  const bench::Measurement uninit{"plug-in", "UninitQuibex blocks", "after the first banner", {}};
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    const std::string data = folder.File("data" + std::to_string(repetition));
    env.Set("QUIBEX_DATA_DIR", data);
    // Empty folder: a zone request and a file request; warm: a zone request.
    for (int pass = 0; pass < 2; ++pass) {
      Wrapper::Reset();
      Wrapper::SetIniFolder(folder.folder().c_str());
      Wrapper::SetLogFile(folder.File("host.log").c_str());
      const std::size_t answered_before = server.AnswerCount();
      const std::vector<std::string> threads_before = bench::ThreadIds("self");
      const Clock::time_point start = Clock::now();
      plugin.InitQuibex("measure");
      if (!QuibexTest::WaitUntil([] { return !Wrapper::MemStoreKeys().empty(); })) {
        std::fprintf(stderr, "no banner arrived\n");
        return 1;
      }
      const double ns = 1e6 * Ms(Clock::now() - start);
      const int requests = pass == 0 ? 2 : 1;
      const bench::Measurement& m = pass == 0 ? empty : warm;
      bench::PrintSample(m, "ns", repetition, ns);
      bench::PrintSample({"plug-in", m.kase, m.references[0], {}}, "ns", repetition,
                         requests * 2 * poll_ns);
      bench::PrintSample({"plug-in", m.kase, m.references[1], {}}, "ns", repetition,
                         requests * 3 * poll_ns);
      if (pass == 1) {
        // With a warm folder the first banner comes from the cache before the
        // zone request goes out: idle means after the server's zone reply has
        // been handled, so wait for the answer and give the handlers half a
        // second (ten polls) to be done with it.
        if (!QuibexTest::WaitUntil([&] { return server.AnswerCount() > answered_before; })) {
          std::fprintf(stderr, "the zone request was not answered\n");
          return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        double plugin_ms = 0, floor_ms = 0;
        if (!floor_threads.empty() &&
            IdleMsPerSecond(bench::NewThreads(threads_before, bench::ThreadIds("self")), floor_pid,
                            floor_threads, std::chrono::seconds(2), &plugin_ms, &floor_ms)) {
          bench::PrintSample(idle, "ms/s", repetition, plugin_ms);
          bench::PrintSample(idleReference, "ms/s", repetition, floor_ms);
        }
      }
      const Clock::time_point stop = Clock::now();
      plugin.UninitQuibex();
      if (pass == 1) bench::PrintSample(uninit, "ns", repetition, 1e6 * Ms(Clock::now() - stop));
    }
    std::fflush(stdout);
  }
  bench::EndIdleProcess(floor_pid);
  if (!MeasureHostMemory(&plugin, folder)) return 1;
  server.Stop();
  return 0;
}
