// AdServer::ConnectionServer: the ad server's network side. It listens with
// the network server and the transport server beneath it, hands each
// connection's one request to the request handler on the connection's own
// receiving thread, and sends the reply from there.
//
// Connections: one request and one reply each. A connection is closed by the
// server when its request was refused (garbage, another protocol version or
// pass phrase, a bad name), when it sent no complete request within the
// request timeout, when it sent a second request, when its peer keeps it open
// longer than the linger time after the reply, and at once when its peer
// address has as many connections as the per-peer cap allows. When the
// server holds as many connections as max_connections allows, a new one
// makes the oldest connection that has sent no request yet close; only when
// every connection has sent one is the new one closed. So no client can keep
// the others out by holding idle connections. A frame above the request limit
// (max_request_bytes) makes the network pipe drop the connection by itself
// before it is read. A sweeping thread
// does the closing, never the receiving thread, and never while the request
// handler still works on the connection's request or its reply's Send has not
// returned: the linger time counts from that return.
//
// Thread safety: Start and Stop from one thread, not overlapping. The rest
// runs on the network layer's threads and the sweeping thread.
//
// Ownership: owns the network server, the transport server, the sweeping
// thread and one record per connection; borrows the request handler and the
// log, which must outlive it.
#ifndef QUIBEX_SERVER_CORE_CONNECTION_SERVER_H_
#define QUIBEX_SERVER_CORE_CONNECTION_SERVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <thread>
#include <unordered_map>

#include "net/server.h"
#include "platform/mutex.h"
#include "server/core/request_handler.h"
#include "server/core/request_log.h"
#include "transport/server.h"

namespace AdServer {

struct ServerOptions {
  int port = 9901;                           // 0: any free port (see port())
  int backlog = 1024;                        // pending connections asked of the system
  std::uint32_t request_timeout_ms = 10000;  // for the whole request to arrive
  std::uint32_t linger_ms = 2000;            // after the reply, for the peer to close
  std::uint32_t sweep_period_ms = 50;        // how often closings are looked for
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

  // max_connections_per_peer with its default resolved; 0: no cap.
  std::size_t PerPeerCap() const;
};

class ConnectionServer {
 public:
  ConnectionServer(const RequestHandler* handler, RequestLog* log, const ServerOptions& options);
  // Stops first.
  ~ConnectionServer();

  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Starts listening; returns once the port is bound. False, with `*error`,
  // when the socket library, the threads or the port (in use, say) fail.
  bool Start(std::string* error);
  // The port listened on, or 0.
  std::uint16_t port() const { return network_.ListeningPort(); }
  // True once accepting has ended on an error that does not pass (errors
  // that pass, such as running out of descriptors, are waited out by the
  // network server); AcceptError() tells which. The owner then stops.
  bool AcceptingEnded() const { return accepting_ended_; }
  int AcceptError() const { return network_.AcceptError(); }
  // Closes every connection, waits for every thread the server runs (a
  // request under way is finished first) and stops listening.
  void Stop();

  // Connections open now (accepted and not yet gone).
  std::size_t OpenConnections();

  // Connection records not yet released.
  std::size_t ConnectionCountForTesting();

 private:
  class Point;
  struct Connection;
  enum class State : int;  // of a connection
  friend struct Connection;
  friend class Point;

  void OnOpened(NET::IPipe* network_pipe);
  static bool Admitted(State state);
  // Moves `c` to `state`, keeping the counts of admitted connections and the
  // list of waiting ones.
  void SetState(Connection* c, State state) REQUIRES(mutex_);
  // Marks the oldest connection without a request for closing; false when
  // there is none.
  bool MakeRoom() REQUIRES(mutex_);
  void OnAcceptingEnded() { accepting_ended_ = true; }
  void OnConnected(Transport::IPipe* pipe);
  void OnDisconnected(Transport::IPipe* pipe);
  void OnUnsubscribed(Connection* connection);
  void OnMessage(Connection* connection, const void* data, int length);
  // Ends the connection's busy time: a connection still handling its
  // request moves to `state`, and its linger time starts.
  void Finish(Connection* connection, State state);
  void Sweep();
  void SweepOnce();
  // Tells the log once when accepting begins to wait out an error (such as
  // running out of descriptors) and once when it accepts again.
  void NoteAcceptWaits();
  void Close(Connection* connection, const std::string& why);

  // The connection whose OnDisconnected ran on this thread inside the current
  // OnPipeClosed: once that call returns, its transport pipe is gone and no
  // delivery can reach the connection any more.
  static thread_local Connection* t_disconnected;

  const RequestHandler* const handler_;
  RequestLog* const log_;
  const ServerOptions options_;

  NET::Server network_;
  Point* point_;  // owned; deleted after the network server has stopped

  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::list<Connection*> connections_ GUARDED_BY(mutex_);  // owned, in the order of opening
  // The records not yet gone, by transport pipe (OnDisconnected finds its
  // record without a walk over every connection); its size is the number of
  // connections open.
  std::unordered_map<const Transport::IPipe*, Connection*> by_pipe_ GUARDED_BY(mutex_);
  // The records in state kWaiting, in the order of opening (MakeRoom takes
  // the first).
  std::list<Connection*> waiting_ GUARDED_BY(mutex_);
  // Connections counted against the caps: waiting for a request, handling
  // it or answered (not refused, closing or gone); in all and by peer.
  std::size_t admitted_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::uint32_t, std::size_t> admitted_by_peer_ GUARDED_BY(mutex_);
  // The network pipe that the sweeper is closing now; a pipe opening at the
  // same address (the old one freed meanwhile) waits until it is done.
  const NET::IPipe* closing_ GUARDED_BY(mutex_) = nullptr;
  bool sweeping_ GUARDED_BY(mutex_) = false;
  std::thread sweeper_;
  // The sweeper's only: whether an episode of waiting accepts was logged,
  // and when its error was last seen.
  static constexpr std::uint32_t kAcceptCalmMs = 1000;
  bool accept_waiting_ = false;
  std::uint32_t accept_wait_seen_at_ = 0;
  bool started_ = false;
  std::atomic<bool> accepting_ended_{false};
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_CONNECTION_SERVER_H_
