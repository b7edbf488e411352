#include "server/core/server_options.h"

#include <sched.h>

#include <thread>

namespace AdServer {

std::size_t ServerOptions::PerPeerCap() const {
  if (max_connections_per_peer >= 0) return static_cast<std::size_t>(max_connections_per_peer);
  return max_connections / 4 > 0 ? max_connections / 4 : 1;
}

int ServerOptions::LoopThreads() const {
  if (loop_threads > 0) return loop_threads;
  // The processors this process may run on (taskset, a container's or a
  // unit's CPU set), not all that the machine has.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
    return CPU_COUNT(&usable);
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 0 ? static_cast<int>(processors) : 1;
}

std::size_t ServerOptions::KeptBannerBytes() const {
  return static_cast<std::size_t>(max_memory_bytes / 2);
}

}  // namespace AdServer
