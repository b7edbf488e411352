// AdServer::ServerOptions: the ad port's limits and timings, as the command
// line sets them (command_line.h). A plain value; any thread.
#ifndef QUIBEX_SERVER_SERVER_OPTIONS_H_
#define QUIBEX_SERVER_SERVER_OPTIONS_H_

#include <cstddef>
#include <cstdint>

namespace AdServer {

struct ServerOptions {
  int port = 9901;                           // 0: any free port (see AdPort::port())
  int backlog = 1024;                        // pending connections asked of the system
  std::uint32_t request_timeout_ms = 10000;  // for the whole request to arrive
  std::uint32_t linger_ms = 2000;            // after the reply, for the peer to close
  // A reply that makes no progress (the peer reads none of it) for this long
  // closes its connection.
  std::uint32_t send_timeout_ms = 30000;
  std::uint32_t sweep_period_ms = 50;  // how often each loop looks for time limits run out
  // Event-loop threads, each owning its share of the connections; 0: one per
  // processor the process may run on.
  int loop_threads = 0;
  // Connections taken at once. At the cap a new connection closes the
  // oldest one that has not sent a request yet, or is itself closed when
  // there is none.
  std::size_t max_connections = 4096;
  // Connections taken at once from one peer address; more from it are
  // closed at once. -1: a quarter of max_connections (at least 1); 0: no cap
  // (behind a load balancer, whose address every connection has).
  std::int64_t max_connections_per_peer = -1;
  // The longest request (one frame's body) taken: a connection that
  // announces a longer one is dropped as its length arrives, so memory per
  // connection stays bounded by it. The largest honest request, a report
  // with its client data, is far smaller.
  std::uint32_t max_request_bytes = 1024 * 1024;
  // The server's memory budget: requests being received, replies queued (a
  // shared banner frame counts once) and the banners kept. At the budget
  // the connections holding the largest partial requests are not read
  // until it frees up.
  std::uint64_t max_memory_bytes = 512ull * 1024 * 1024;
  // Whether connections from proxy_from (a network: address and mask, host
  // byte order) begin with a load balancer's binary PROXY header (version
  // 2) that gives the client's address. From there a connection without
  // one is refused; from elsewhere, and on a port that expects none, a
  // connection that begins with one is refused.
  bool proxy_protocol = false;
  std::uint32_t proxy_from_address = 0x7F000001;  // 127.0.0.1/32
  std::uint32_t proxy_from_mask = 0xFFFFFFFF;

  // Whether a connection from `address` is to bring a PROXY header.
  bool ExpectsProxyHeader(std::uint32_t address) const {
    return proxy_protocol && (address & proxy_from_mask) == (proxy_from_address & proxy_from_mask);
  }

  // max_connections_per_peer with its default resolved; 0: no cap.
  std::size_t PerPeerCap() const;
  // loop_threads with its default resolved: at least 1.
  int LoopThreads() const;
  // The share of the budget that kept banner frames may take: half.
  std::size_t KeptBannerBytes() const;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_SERVER_OPTIONS_H_
