// Figures of the whole system with the plug-in loaded as a host loads it and
// the scripted ad server answering at once on the local endpoint, printed
// as the result lines of tools/bench/bench_lines.h, one per repetition
// (QUIBEX_BENCH_REPETITIONS, default 9):
//  - time from InitQuibex to the first banner in the memory store, with an
//    empty storage folder (a zone and a file request) and a warm one (a zone
//    request), against the polling floor of those requests (two to three
//    poll periods each);
//  - how long UninitQuibex blocks;
//  - processor time of the process per second while the plug-in idles,
//    against the same process with the plug-in stopped;
//  - the growth of resident memory over 1,000 request cycles of an engine
//    handler with shortened polls (Linux: read from /proc).
// The processor time comes from std::clock, which counts processor time on
// POSIX only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
#include "tools/sample_host/plugin_module.h"
#include "transport/service.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of the whole process per second of a 1 s sleep.
double ProcessorMsPerSecond() {
  const std::clock_t cpu0 = std::clock();
  const Clock::time_point wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  return cpuMs / (Ms(Clock::now() - wall0) / 1000.0);
}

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

class CycleHandler : public ADE::MessageHandler {
 public:
  explicit CycleHandler(const ADE::MessageHandlerTimings& t) : ADE::MessageHandler(t) {}
  ~CycleHandler() override { Stop(); }
  std::atomic<int> done{0};

 protected:
  void HandleReply(ADE::Message*) override { ++done; }
  void HandleFailure(ADE::Message*) override { ++done; }
  bool PrepareRequest(ADE::Message*) override { return true; }
};

// The slope of resident memory over 1,000 request cycles of an engine
// handler with shortened polls, in KiB per 1,000 cycles: measured from
// cycle 100 on, so that the first allocations of the pools do not count.
void MeasureMemorySlope(NET::Service* network, int port, int repetitions) {
  if (ResidentKiB() < 0) {
    bench::PrintNote("plug-in", "resident memory is not shown on this platform");
    return;
  }
  Transport::Service transport;
  if (!transport.Init(network)) return;
  ADE::MessageHandlerTimings quick;
  quick.poll_period = std::chrono::milliseconds(1);
  CycleHandler handler(quick);
  if (!handler.Start(&transport, "", 0, "127.0.0.1", port)) return;
  const bench::Measurement slope{
      "plug-in", "resident memory over 1,000 request cycles", "growth (KiB per 1,000)", {}};
  int posted = 0;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    long at100 = 0;
    for (int i = 0; i < 1000; ++i, ++posted) {
      auto* request = new ADE::Message(ADE::kZoneKind, "", "APP", ADE::kProtocolVersion);
      request->zone = "DUNVIK_MAINZONE";
      request->Serialize();
      if (!handler.PostRequest(request)) return;
      while (handler.done <= posted) std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (i == 99) at100 = ResidentKiB();
    }
    bench::PrintSample(slope, "KiB", repetition,
                       static_cast<double>(ResidentKiB() - at100) * 1000.0 / 900.0);
  }
  handler.Stop();
  transport.Shutdown();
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
                                "running plug-in (ms per s)",
                                {"idle process (ms per s)"}};
  const bench::Measurement idleReference{"plug-in", idle.kase, "idle process (ms per s)", {}};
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
        bench::PrintSample(idle, "ms/s", repetition, ProcessorMsPerSecond());
      }
      const Clock::time_point stop = Clock::now();
      plugin.UninitQuibex();
      if (pass == 1) bench::PrintSample(uninit, "ns", repetition, 1e6 * Ms(Clock::now() - stop));
    }
    bench::PrintSample(idleReference, "ms/s", repetition, ProcessorMsPerSecond());
    std::fflush(stdout);
  }
  MeasureMemorySlope(&network, server.port(), std::min(repetitions, 3));
  server.Stop();
  return 0;
}
