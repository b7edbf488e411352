// Measures the message handler with its real timings: the time from
// PostRequest to HandleReply against a local endpoint that answers at once
// (the median of the requests of each repetition), against the polling floor
// of the design: a request waits for the worker's poll, one connection poll
// and one reply poll, so between two and three poll periods. Also the
// processor time of an idle started handler's own threads (its worker and
// the network and transport services' threads) per second, over
// at least 10 s in all, against a process that only wakes once per poll
// period, measured over the same windows (tools/bench/processor_time.h).
// Prints the result lines of tools/bench/bench_lines.h.
//
// Usage: engine_bench [requests per repetition]   (default 10); the
// repetitions come from QUIBEX_BENCH_REPETITIONS (default 9).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ade/message_handler.h"
#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "platform/mutex.h"
#include "tools/bench/bench_lines.h"
#include "tools/bench/processor_time.h"
#include "transport/service.h"

namespace {

using Clock = std::chrono::steady_clock;

class TimingHandler : public ADE::MessageHandler {
 public:
  ~TimingHandler() override { Stop(); }
  std::atomic<int> replies{0};
  std::atomic<int> failures{0};
  std::atomic<Clock::rep> last_reply{0};

 protected:
  void HandleReply(ADE::Message*) override {
    last_reply = Clock::now().time_since_epoch().count();
    ++replies;
  }
  void HandleFailure(ADE::Message*) override { ++failures; }
  bool PrepareRequest(ADE::Message*) override { return true; }
};

ADE::Message* Request() {
  auto* request = new ADE::Message(ADE::kFileKind, "", "APP", ADE::kProtocolVersion);
  request->contentName = "bench";
  request->Serialize();
  return request;
}

// The idle started handler's threads against the idle process, each
// repetition one window of the same length for both, at least 10 s in all.
void MeasureIdle(const std::vector<std::string>& handler_threads, int repetitions,
                 std::chrono::milliseconds poll_period) {
  const std::string floor_pid =
      bench::StartIdleProcess(QUIBEX_IDLE_PROCESS, static_cast<int>(poll_period.count()));
  const std::vector<std::string> floor_threads = bench::ThreadIds(floor_pid);
  const bench::Measurement idle{"engine",
                                "idle started handler",
                                "its threads (ms per s)",
                                {"process waking every poll (ms per s)"}};
  const bench::Measurement floor{"engine", idle.kase, idle.references[0], {}};
  if (floor_pid.empty() || floor_threads.empty()) {
    bench::PrintNote("engine", "the idle process could not be started: no idle floor");
  }
  const auto window = std::chrono::milliseconds(std::max(1000, 10000 / repetitions + 1));
  const double seconds = std::chrono::duration<double>(window).count();
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    double handler0 = 0, handler1 = 0, floor0 = 0, floor1 = 0;
    if (!bench::ThreadsProcessorNs("self", handler_threads, &handler0)) {
      bench::PrintNote("engine", "the threads' processor time is not shown on this platform");
      break;
    }
    const bool floored = bench::ThreadsProcessorNs(floor_pid, floor_threads, &floor0);
    std::this_thread::sleep_for(window);
    bench::ThreadsProcessorNs("self", handler_threads, &handler1);
    bench::PrintSample(idle, "ms/s", repetition, (handler1 - handler0) / 1e6 / seconds);
    if (floored && bench::ThreadsProcessorNs(floor_pid, floor_threads, &floor1)) {
      bench::PrintSample(floor, "ms/s", repetition, (floor1 - floor0) / 1e6 / seconds);
    }
    std::fflush(stdout);
  }
  bench::EndIdleProcess(floor_pid);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int repetitions = bench::Repetitions();
  Transport::SetPassPhrase("benchmark phrase");
  NET::Service network;
  Transport::Service transport;
  // The network and transport services' threads are the engine's too.
  const std::vector<std::string> process = bench::ThreadIds("self");
  if (!network.Init() || !transport.Init(&network)) return 1;
  std::vector<std::string> engine_threads = bench::NewThreads(process, bench::ThreadIds("self"));
  ADE::test::TestAdServer server;
  if (!server.Start()) return 1;
  // As the reference server answers: no application id, so the reply is not
  // the request's own bytes (which the handler takes for an echo, not an
  // answer).
  ADE::Message reply(ADE::kFileKind, "", "", ADE::kProtocolVersion);
  reply.contentName = "bench";
  server.SetDefaultAnswer(ADE::test::ReplyWith(reply));
  server.KeepRequests(false);

  TimingHandler handler;
  const ADE::MessageHandlerTimings timings;
  const double poll_ns = std::chrono::duration<double, std::nano>(timings.poll_period).count();
  if (!handler.Start(&transport, "", 0, "127.0.0.1", server.port())) return 1;
  const bench::Measurement measured{"engine",
                                    "local endpoint answers at once",
                                    "PostRequest to HandleReply",
                                    {"polling floor, 2 polls", "polling floor, 3 polls"}};
  const bench::Measurement low{"engine", measured.kase, "polling floor, 2 polls", {}};
  const bench::Measurement high{"engine", measured.kase, "polling floor, 3 polls", {}};
  int posted_so_far = 0;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    std::vector<double> nanos;
    for (int i = 0; i < requests; ++i, ++posted_so_far) {
      const auto posted = Clock::now();
      if (!handler.PostRequest(Request())) return 1;
      while (handler.replies + handler.failures <= posted_so_far)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (handler.failures > 0) {
        std::fprintf(stderr, "request %d failed\n", posted_so_far);
        return 1;
      }
      const Clock::time_point replied{Clock::duration(handler.last_reply.load())};
      nanos.push_back(std::chrono::duration<double, std::nano>(replied - posted).count());
    }
    std::sort(nanos.begin(), nanos.end());
    bench::PrintSample(measured, "ns", repetition, nanos[nanos.size() / 2]);
    bench::PrintSample(low, "ns", repetition, 2 * poll_ns);
    bench::PrintSample(high, "ns", repetition, 3 * poll_ns);
    std::fflush(stdout);
  }
  handler.Stop();

  // Idle cost: the threads that a start adds are the handler's.
  const std::vector<std::string> before = bench::ThreadIds("self");
  if (!handler.Start(&transport, "", 0, "127.0.0.1", server.port())) return 1;
  // Give the start's own work (the first polls, a connection) a moment.
  std::this_thread::sleep_for(timings.poll_period * 5);
  for (const std::string& id : bench::NewThreads(before, bench::ThreadIds("self"))) {
    engine_threads.push_back(id);
  }
  MeasureIdle(engine_threads, repetitions,
              std::chrono::duration_cast<std::chrono::milliseconds>(timings.poll_period));
  handler.Stop();

  server.Stop();
  transport.Shutdown();
  network.Shutdown();
  Transport::ClearPassPhrase();
  return 0;
}
