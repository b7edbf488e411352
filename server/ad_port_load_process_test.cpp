// The built quibex-server under the load that a thread per connection
// could not carry: tens of thousands of idle connections, slow readers of a
// large banner and connections that hold partial requests, while honest
// clients are served. Runs alone (RUN_SERIAL): it takes up to 25,000
// descriptors on each side and up to the memory budget in the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "server/testing/server_process.h"
#include "tests/support/raw_peer.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "transport/testing/encrypted_frames.h"

namespace AdServer {
namespace {

using QuibexTest::RawSocket;

const char kPhrase[] = "ad port load test phrase";
constexpr int kLoopThreads = 4;
constexpr long kBudgetMiB = 512;
// Idle connections: 20,000 where the descriptor limit allows (each side
// holds them all, with the readers, the partial requests and the honest
// clients besides), fewer on a machine with a lower hard limit, but never
// below what still outnumbers any thread-per-connection design.
constexpr int kIdleConnections = 20000;
constexpr int kFewestIdleConnections = 8000;
constexpr rlim_t kDescriptorsBesidesIdle = 5000;

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

std::string ZoneRequest() {
  ADE::Message m(ADE::kZoneKind, "", "APP", ADE::kProtocolVersion);
  m.zone = "Z";
  return Bytes(m);
}

std::string FileRequestFrame(const std::string& name) {
  ADE::Message m(ADE::kFileKind, "", "APP", ADE::kProtocolVersion);
  m.placeId = "P";
  m.contentName = name;
  return Transport::test::EncryptedFrame(Bytes(m));
}

// 127.0.0.x, spread so that no source address runs out of ephemeral ports.
constexpr std::uint32_t Loopback(std::uint32_t last) { return 0x7F000000u | last; }

// `count` zone exchanges from `threads` threads at once from `source`; how
// many were answered.
int HonestExchanges(std::uint16_t port, int threads, int count, std::uint32_t source) {
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = t; i < count; i += threads) {
        std::string reply;
        if (test::Exchange(port, ZoneRequest(), &reply, 30000, 0, nullptr, source)) ++answered;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  return answered;
}

std::vector<RawSocket> Connect(std::uint16_t port, int count, std::uint32_t first_source,
                               int sources) {
  std::vector<RawSocket> sockets;
  sockets.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    sockets.push_back(QuibexTest::RawConnectFrom(
        Loopback(first_source + static_cast<std::uint32_t>(i % sources)), port));
    if (!sockets.back().valid()) {
      ADD_FAILURE() << "connection " << i << " from 127.0.0." << first_source + i % sources;
      break;
    }
  }
  return sockets;
}

// Each of `sockets` sends the length of a 1 MiB frame and then as much of
// its body, one byte short, as the server takes: until all is sent, or no
// socket took a byte for 2 s.
void HoldPartialFrames(const std::vector<RawSocket>& sockets) {
  const std::uint32_t length = 1u << 20;
  const std::string header = QuibexTest::LengthField(length);
  const std::string chunk(64 * 1024, 'p');
  std::vector<std::size_t> sent(sockets.size(), 0);
  const std::size_t total = 4 + length - 1;
  auto last_progress = std::chrono::steady_clock::now();
  const auto deadline = last_progress + std::chrono::seconds(60);
  for (;;) {
    bool progress = false;
    bool all = true;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      while (sent[i] < total) {
        const std::string& from = sent[i] < 4 ? header : chunk;
        const std::size_t offset = sent[i] < 4 ? sent[i] : 0;
        const std::size_t want = std::min(from.size() - offset, total - sent[i]);
        const ssize_t n = send(static_cast<int>(sockets[i].get()), from.data() + offset, want,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent[i] += static_cast<std::size_t>(n);
        progress = true;
      }
      all = all && sent[i] == total;
    }
    const auto now = std::chrono::steady_clock::now();
    if (progress) last_progress = now;
    if (all || now - last_progress > std::chrono::seconds(2) || now > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The fault: a thread per connection, and memory per connection bounded
// only by the request limit, let idle connections, slow readers and
// partial requests take the server to thousands of threads and gigabytes.
TEST(AdPortLoadTest, IdleConnectionsSlowReadersAndPartialRequestsStayWithinBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "measures the server's memory, which the sanitizers' own memory swamps";
#endif
  struct rlimit limit = {65536, 65536};
  setrlimit(RLIMIT_NOFILE, &limit);  // as root; otherwise the hard limit stays
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < kFewestIdleConnections + kDescriptorsBesidesIdle) {
    GTEST_SKIP() << "needs " << kFewestIdleConnections + kDescriptorsBesidesIdle << " descriptors, "
                 << limit.rlim_cur << " allowed";
  }
  const int idle_count = static_cast<int>(
      std::min<rlim_t>(kIdleConnections, limit.rlim_cur - kDescriptorsBesidesIdle));
  if (idle_count < kIdleConnections) {
    std::printf("descriptor limit %llu: %d idle connections instead of %d\n",
                static_cast<unsigned long long>(limit.rlim_cur), idle_count, kIdleConnections);
  }
  Transport::SetPassPhrase(kPhrase);
  ASSERT_TRUE(platform::SocketStartup());
  QuibexTest::TestFolder folder;
  const std::string banners = folder.File("banners");
  std::filesystem::create_directory(banners);
  std::ofstream(banners + "/big.gif", std::ios::binary) << std::string(16 << 20, 'B');
  std::ofstream(folder.File("zone.ini"), std::ios::binary)
      << "[banner]\nzone = Z\nplace = P\ncontent = big.gif\nstart = 01.01.2009\nend = "
         "31.12.2099\n";
  test::ServerProcess server;
  std::string error;
  // The server inherits this process's descriptor limit.
  ASSERT_TRUE(server.Start(QUIBEX_SERVER_PATH,
                           {"--port",
                            "0",
                            "--zone",
                            folder.File("zone.ini"),
                            "--banners",
                            banners,
                            "--db",
                            folder.File("reports.db"),
                            "--max-connections",
                            "25000",
                            "--max-connections-per-peer",
                            "0",
                            "--request-timeout",
                            "600000",
                            "--loop-threads",
                            std::to_string(kLoopThreads),
                            "--max-memory",
                            std::to_string(kBudgetMiB),
                            "--backlog",
                            "4096"},
                           kPhrase, folder.File("server.log"), &error))
      << error;
  const std::uint16_t port = server.port();

  // Thousands of idle connections from eight addresses: no thread each.
  std::vector<RawSocket> idle = Connect(port, idle_count, 10, 8);
  ASSERT_EQ(idle.size(), static_cast<std::size_t>(idle_count));
  EXPECT_TRUE(QuibexTest::WaitUntil([&] { return server.OpenDescriptors() >= idle_count; },
                                    std::chrono::seconds(60)))
      << server.OpenDescriptors();
  EXPECT_EQ(HonestExchanges(port, 50, 500, Loopback(2)), 500);
  EXPECT_LE(server.Threads(), kLoopThreads + 8);

  // 200 readers of a 16 MiB banner that read 1 KiB a second each.
  std::vector<RawSocket> readers = Connect(port, 200, 20, 2);
  ASSERT_EQ(readers.size(), 200u);
  const std::string request = FileRequestFrame("big.gif");
  for (const RawSocket& r : readers) ASSERT_TRUE(r.Write(request));
  std::atomic<bool> reading{true};
  std::thread slow([&] {
    char buffer[100];
    while (reading) {
      for (const RawSocket& r : readers) {
        recv(static_cast<int>(r.get()), buffer, sizeof buffer, MSG_DONTWAIT);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // 4,000 connections holding 1 MiB frames one byte short.
  std::vector<RawSocket> partial = Connect(port, 4000, 30, 4);
  ASSERT_EQ(partial.size(), 4000u);
  HoldPartialFrames(partial);
  EXPECT_EQ(HonestExchanges(port, 20, 200, Loopback(3)), 200);
  const std::string log = server.Log();
  EXPECT_NE(log.find("memory budget of"), std::string::npos);
  EXPECT_LT(server.PeakResidentKiB(), (kBudgetMiB + 64) * 1024)
      << "peak " << server.PeakResidentKiB() << " KiB";
  EXPECT_LE(server.Threads(), kLoopThreads + 8);
  EXPECT_TRUE(server.Running());

  reading = false;
  slow.join();
  partial.clear();
  readers.clear();
  idle.clear();
  EXPECT_EQ(HonestExchanges(port, 10, 50, Loopback(2)), 50);
  EXPECT_EQ(server.StopWith(SIGTERM), 0);
  platform::SocketCleanup();
  Transport::ClearPassPhrase();
}

}  // namespace
}  // namespace AdServer
