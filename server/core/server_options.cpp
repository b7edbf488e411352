#include "server/core/server_options.h"

#include <thread>

namespace AdServer {

std::size_t ServerOptions::PerPeerCap() const {
  if (max_connections_per_peer >= 0) return static_cast<std::size_t>(max_connections_per_peer);
  return max_connections / 4 > 0 ? max_connections / 4 : 1;
}

int ServerOptions::LoopThreads() const {
  if (loop_threads > 0) return loop_threads;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 0 ? static_cast<int>(processors) : 1;
}

std::size_t ServerOptions::KeptBannerBytes() const {
  return static_cast<std::size_t>(max_memory_bytes / 2);
}

}  // namespace AdServer
