// Measures what the network layer costs where a test may not time it:
//  - the processor time that a client spends against a refused loopback
//    port (the local endpoint that nobody serves), per 250 ms;
//  - how long Stop takes on a connecting client, a connected client and a
//    listening server, and how long destroying a server takes.
//
// Usage: net_bench [rounds]   (default 20). Everything runs on 127.0.0.1.
//        net_bench refused SECONDS   only runs one client against a refused
//        port for that long, for measuring processor time from outside
//        (where std::clock is wall time).
// Processor time comes from std::clock(), which is process CPU time on
// POSIX; elsewhere it may be wall time, and the figure then says so.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/client.h"
#include "net/server.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

class Counter : public NET::IConnectionPointSubscriber {
 public:
  void OnConnectFailed() override { ++failed; }
  void OnPipeOpened(NET::IPipe*) override { ++opened; }
  void OnPipeClosed(NET::IPipe*) override { ++closed; }
  std::atomic<int> failed{0};
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    SleepMs(1);
  }
  return true;
}

double MicrosecondsOf(const std::function<void()>& action) {
  const auto start = Clock::now();
  action();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void Report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-44s median %9.1f us   max %9.1f us   (%zu runs)\n", what,
              samples[samples.size() / 2], samples.back(), samples.size());
}

// A loopback listening socket on an ephemeral port.
platform::Socket Listen(int backlog, std::uint16_t* port) {
  platform::Socket s = platform::SocketOpenTcp();
  platform::SocketBindLoopback(s, 0);
  platform::SocketListen(s, backlog);
  *port = platform::SocketLocalPort(s);
  return s;
}

// Connects without blocking for long: 0 connected, else the error or
// kErrWouldBlock when still pending after `wait_ms`.
int RawConnect(platform::Socket s, std::uint16_t port, int wait_ms) {
  std::uint32_t address = 0;
  platform::SocketResolve("127.0.0.1", &address);
  int rc = platform::SocketConnectStart(s, address, port);
  if (rc == platform::kErrWouldBlock) rc = platform::SocketConnectWait(s, wait_ms);
  return rc;
}

std::uint16_t RefusedPort() {
  std::uint16_t port = 0;
  platform::SocketClose(Listen(1, &port));
  return port;
}

void RefusedCpu(int rounds) {
  const std::uint16_t port = RefusedPort();
  std::vector<double> per_window;
  for (int i = 0; i < rounds; ++i) {
    Counter events;
    NET::Client client;
    client.SetSubscriber(&events);
    const std::clock_t before = std::clock();
    client.Start("127.0.0.1", port);
    SleepMs(250);
    client.Stop();
    const std::clock_t after = std::clock();
    per_window.push_back(1000.0 * static_cast<double>(after - before) / CLOCKS_PER_SEC);
    if (events.failed != 0 || events.opened != 0) std::printf("unexpected event\n");
  }
  // The same window doing nothing, to show the floor of the measurement.
  std::vector<double> idle;
  for (int i = 0; i < rounds; ++i) {
    const std::clock_t before = std::clock();
    SleepMs(250);
    idle.push_back(1000.0 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC);
  }
  std::sort(per_window.begin(), per_window.end());
  std::sort(idle.begin(), idle.end());
  std::printf("%-44s median %9.3f ms   max %9.3f ms   (idle 250 ms: %.3f ms)\n",
              "processor time, 250 ms refused connecting", per_window[per_window.size() / 2],
              per_window.back(), idle[idle.size() / 2]);
}

void StopConnectingRefused(int rounds) {
  const std::uint16_t port = RefusedPort();
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    NET::Client client;
    client.Start("127.0.0.1", port);
    SleepMs(50);
    samples.push_back(MicrosecondsOf([&] { client.Stop(); }));
  }
  Report("Stop, client retrying a refused port", samples);
}

// A connection attempt that stays pending: the listener's queue is full,
// so its SYNs go unanswered.
void StopConnectingPending(int rounds) {
  std::uint16_t port = 0;
  platform::Socket listener = Listen(0, &port);
  std::vector<platform::Socket> fillers;
  for (int i = 0; i < 64; ++i) {
    platform::Socket s = platform::SocketOpenTcp();
    int rc = RawConnect(s, port, 200);
    fillers.push_back(s);
    if (rc == platform::kErrWouldBlock) break;  // the queue is full now
  }
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    Counter events;
    NET::Client client;
    client.SetSubscriber(&events);
    client.Start("127.0.0.1", port);
    SleepMs(50);
    if (events.opened != 0) {
      std::printf("connect was not pending; skipped\n");
      break;
    }
    samples.push_back(MicrosecondsOf([&] { client.Stop(); }));
  }
  if (!samples.empty()) Report("Stop, client with a pending connect", samples);
  for (platform::Socket s : fillers) platform::SocketClose(s);
  platform::SocketClose(listener);
}

void StopConnected(int rounds) {
  std::uint16_t port = 0;
  platform::Socket listener = Listen(8, &port);
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    Counter events;
    NET::Client client;
    client.SetSubscriber(&events);
    client.Start("127.0.0.1", port);
    int error = 0;
    platform::Socket peer = platform::SocketAccept(listener, &error);
    WaitFor([&] { return events.opened == 1; });
    SleepMs(10);  // the receiving thread is blocked in its receive
    samples.push_back(MicrosecondsOf([&] { client.Stop(); }));
    platform::SocketClose(peer);
  }
  Report("Stop, connected client", samples);
  platform::SocketClose(listener);
}

void StopServer(int rounds) {
  std::vector<double> stops;
  std::vector<double> destroys;
  for (int i = 0; i < rounds; ++i) {
    auto server = std::make_unique<NET::Server>();
    server->Start("", 0);
    WaitFor([&] { return server->ListeningPort() != 0; });
    SleepMs(10);  // the accepting thread is blocked in accept
    stops.push_back(MicrosecondsOf([&] { server->Stop(); }));
    server->Start("", 0);
    WaitFor([&] { return server->ListeningPort() != 0; });
    SleepMs(10);
    destroys.push_back(MicrosecondsOf([&] { server.reset(); }));
  }
  Report("Stop, listening server", stops);
  Report("destroy, listening server (watcher 10 s)", destroys);
}

}  // namespace

void RefusedFor(int seconds) {
  NET::Client client;
  client.Start("127.0.0.1", RefusedPort());
  SleepMs(seconds * 1000);
  client.Stop();
}

int main(int argc, char** argv) {
  if (!platform::SocketStartup()) {
    std::printf("socket library did not start\n");
    return 1;
  }
  if (argc > 2 && std::string(argv[1]) == "refused") {
    RefusedFor(std::max(0, std::atoi(argv[2])));
    platform::SocketCleanup();
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  RefusedCpu(std::min(rounds, 8));
  StopConnectingRefused(rounds);
  StopConnectingPending(rounds);
  StopConnected(rounds);
  StopServer(rounds);
  platform::SocketCleanup();
  return 0;
}
