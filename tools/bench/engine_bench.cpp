// Measures the message handler with its real timings: the time from
// PostRequest to HandleReply against a local endpoint that answers at once
// (the median of the requests of each repetition), against the polling floor
// of the design: a request waits for the worker's poll, one connection poll
// and one reply poll, so between two and three poll periods. Also the
// processor time that an idle started handler costs per second. Prints the
// result lines of tools/bench/bench_lines.h.
//
// Usage: engine_bench [requests per repetition]   (default 10); the
// repetitions come from QUIBEX_BENCH_REPETITIONS (default 9).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "ade/message_handler.h"
#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "platform/mutex.h"
#include "tools/bench/bench_lines.h"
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

// Processor seconds used by the whole process while it sleeps `seconds`.
double ProcessorTimeOver(int seconds) {
  const std::clock_t before = std::clock();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int repetitions = bench::Repetitions();
  Transport::SetPassPhrase("benchmark phrase");
  NET::Service network;
  Transport::Service transport;
  if (!network.Init() || !transport.Init(&network)) return 1;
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

  // Idle cost: the same process with and without a started handler.
  const double without = ProcessorTimeOver(2);
  if (!handler.Start(&transport, "", 0, "127.0.0.1", server.port())) return 1;
  const double with = ProcessorTimeOver(2);
  handler.Stop();
  bench::PrintSample({"engine", "idle started handler", "processor time (ms per s)", {}}, "ms/s", 0,
                     (with - without) * 1000.0 / 2);

  server.Stop();
  transport.Shutdown();
  network.Shutdown();
  Transport::ClearPassPhrase();
  return 0;
}
