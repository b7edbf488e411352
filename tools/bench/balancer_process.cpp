#include "tools/bench/balancer_process.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/socket.h"
#include "tests/support/child_process.h"

namespace bench {
namespace {

// Searching resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would never end.
void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
    text->replace(at, from.size(), to);
    at += to.size();
  }
}

bool Accepts(std::uint16_t port) {
  platform::Socket s = platform::SocketOpenTcp();
  if (s == platform::kInvalidSocket) return false;
  std::uint32_t address = 0;
  int rc = platform::SocketResolve("127.0.0.1", &address)
               ? platform::SocketConnectStart(s, address, port)
               : -1;
  // The connect is non-blocking: "would block" means still under way, so the result comes from a
  // bounded wait.
  if (rc == platform::kErrWouldBlock) rc = platform::SocketConnectWait(s, 200);
  platform::SocketClose(s);
  return rc == 0;
}

}  // namespace

bool BalancerProcess::Start(const std::string& config_template, const std::string& folder,
                            const std::vector<std::uint16_t>& instances, int per_source,
                            std::string* error) {
  std::string config = QuibexTest::ReadWholeFile(config_template);
  if (config.empty()) {
    *error = "cannot read " + config_template;
    return false;
  }
  port_ = QuibexTest::FreeLoopbackPort();
  std::string servers;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    servers += "  server instance" + std::to_string(i + 1) +
               " 127.0.0.1:" + std::to_string(instances[i]) + "\n";
  }
  Replace(&config, "@FRONT_PORT@", std::to_string(port_));
  Replace(&config, "@PER_SOURCE@", std::to_string(per_source));
  Replace(&config, "@SERVERS@\n", servers);
  const std::string path = folder + "/haproxy.cfg";
  std::ofstream(path, std::ios::trunc) << config;
  pid_ = QuibexTest::StartCommand({"haproxy", "-f", path, "-db"}, {}, folder + "/haproxy.log");
  if (pid_ < 0) {
    *error = "cannot start haproxy";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "haproxy did not listen: " + QuibexTest::ReadWholeFile(folder + "/haproxy.log");
  Stop();
  return false;
}

void BalancerProcess::Stop() {
  if (pid_ > 0) QuibexTest::StopCommand(pid_, SIGTERM, 10000);
  pid_ = -1;
}

}  // namespace bench
