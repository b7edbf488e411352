// HAProxy as a child process in front of server instances on 127.0.0.1, for
// the server benchmark: its configuration is scripts/haproxy.cfg.in (the
// one scripts/cluster.sh uses) filled in with a free front port, the
// instances' ports and the per-source connection limit.
//
// Thread safety: one thread. Ownership: the destructor stops HAProxy.
#ifndef QUIBEX_TOOLS_BENCH_BALANCER_PROCESS_H_
#define QUIBEX_TOOLS_BENCH_BALANCER_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class BalancerProcess {
 public:
  BalancerProcess() = default;
  ~BalancerProcess() { Stop(); }
  BalancerProcess(const BalancerProcess&) = delete;
  BalancerProcess& operator=(const BalancerProcess&) = delete;

  // Writes the configuration into `folder`, starts HAProxy and waits
  // (bounded) until its front port accepts connections. False, with
  // `*error`, when it does not.
  bool Start(const std::string& config_template, const std::string& folder,
             const std::vector<std::uint16_t>& instances, int per_source, std::string* error);
  void Stop();
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace bench

#endif  // QUIBEX_TOOLS_BENCH_BALANCER_PROCESS_H_
