// Measures the message handler with its real timings: the time from
// PostRequest to HandleReply against a local endpoint that answers at once
// (the median of many requests), and the processor time that an idle
// started handler costs per second.
//
// Usage: ade_message_handler_bench [requests]   (default 100)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "ade/message_handler.h"
#include "ade/test_ad_server.h"
#include "net/service.h"
#include "platform/mutex.h"
#include "transport/passphrase_cipher.h"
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
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  Transport::SetPassPhrase("benchmark phrase");
  NET::Service network;
  Transport::Service transport;
  if (!network.Init() || !transport.Init(&network)) return 1;
  ADE::test::TestAdServer server;
  if (!server.Start()) return 1;
  ADE::Message reply(ADE::kFileKind, "", "APP", ADE::kProtocolVersion);
  reply.contentName = "bench";
  server.SetDefaultAnswer(ADE::test::ReplyWith(reply));
  server.KeepRequests(false);

  TimingHandler handler;
  if (!handler.Start(&transport, "", 0, "127.0.0.1", server.port())) return 1;
  std::vector<double> millis;
  for (int i = 0; i < requests; ++i) {
    const auto posted = Clock::now();
    if (!handler.PostRequest(Request())) return 1;
    while (handler.replies + handler.failures <= i)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (handler.replies + handler.failures > i + 1) return 1;
    if (handler.failures > 0) {
      std::fprintf(stderr, "request %d failed\n", i);
      return 1;
    }
    const Clock::time_point replied{Clock::duration(handler.last_reply.load())};
    millis.push_back(std::chrono::duration<double, std::milli>(replied - posted).count());
  }
  handler.Stop();
  std::sort(millis.begin(), millis.end());
  std::printf("PostRequest to HandleReply, %d requests: median %.1f ms, min %.1f ms, max %.1f ms\n",
              requests, millis[millis.size() / 2], millis.front(), millis.back());

  // Idle cost: the same process with and without a started handler.
  const double without = ProcessorTimeOver(5);
  if (!handler.Start(&transport, "", 0, "127.0.0.1", server.port())) return 1;
  const double with = ProcessorTimeOver(5);
  handler.Stop();
  std::printf(
      "idle handler: %.3f ms of processor time per second (process %.3f without, %.3f with)\n",
      (with - without) * 1000.0 / 5, without * 1000.0 / 5, with * 1000.0 / 5);

  server.Stop();
  transport.Shutdown();
  network.Shutdown();
  Transport::ClearPassPhrase();
  return 0;
}
