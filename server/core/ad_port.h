// AdServer::AdPort: the ad server's network side, on event loops (libuv). A
// fixed number of loop threads (ServerOptions::LoopThreads) each own a share
// of the connections: their sockets are non-blocking, their frames are cut
// as the bytes arrive (frame_assembler.h), decrypted and handed to the
// request handler on the loop; reports, which wait for the store's commit,
// go to the committing threads (request_workers.h) and are answered on the
// loop once committed. Replies leave through the loop's write queue. Every
// loop watches the listening socket and keeps the connections it accepts.
// An idle connection costs its socket and a record
// of a few hundred bytes, no thread.
//
// Connections: one request and one reply each. A connection is closed when
// its request was refused (garbage, another protocol version or pass phrase,
// a bad name), when it sent no complete request within the request timeout,
// when it sent a second request, when its reply makes no progress for the
// send timeout, when its peer keeps it open longer than the linger time
// after the reply was written, and at once when its peer address has as many
// connections as the per-peer cap allows. When the server holds as many
// connections as max_connections allows, a new one makes the oldest
// connection that has sent no request yet close; only when every connection
// has sent one is the new one closed. A frame above the request limit
// (max_request_bytes) closes the connection as its length arrives. Accept
// errors that pass (out of descriptors, say) pause accepting for
// NET::kAcceptRetryMs; any other ends it (AcceptingEnded).
//
// Behind a load balancer (ServerOptions::proxy_protocol) a connection from
// the balancer's network begins with a PROXY header (proxy_header.h), read
// within the request timeout: the client's address it gives is the
// connection's from then on (the per-peer cap, the log, the stored peer);
// LOCAL keeps the socket's. A connection from there without a valid header
// is refused, and so is one that begins with a header from anywhere else,
// or on a port that expects none.
//
// Thread safety: Start and Stop from one thread, not overlapping; the
// counters from any thread. The request handler and the log are called from
// the loop and committing threads.
//
// Ownership: owns the listening socket, the loops, their threads, the
// committing threads and one record per connection; borrows the request
// handler and the log, which must outlive it.
#ifndef QUIBEX_SERVER_AD_PORT_H_
#define QUIBEX_SERVER_AD_PORT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mutex.h"
#include "server/core/banner_cache.h"
#include "server/core/request_handler.h"
#include "server/core/request_log.h"
#include "server/core/request_workers.h"
#include "server/core/server_options.h"

namespace AdServer {

class AdPort {
 public:
  // `banners`, when given, is the cache the handler serves banners from:
  // its kept frames count against the memory budget, as do the stored
  // banners' frames the handler serves.
  AdPort(const RequestHandler* handler, RequestLog* log, const ServerOptions& options,
         const BannerCache* banners = nullptr);
  // Stops first.
  ~AdPort();

  AdPort(const AdPort&) = delete;
  AdPort& operator=(const AdPort&) = delete;

  // Binds, listens and starts the loops; returns once connections are
  // accepted. False, with `*error`, when the port is taken, or a loop or a
  // thread cannot start.
  bool Start(std::string* error);
  // The port listened on, or 0.
  std::uint16_t port() const { return port_; }
  // True once accepting has ended on an error that does not pass;
  // AcceptError() tells which (a platform/socket.h number). The owner then
  // stops.
  bool AcceptingEnded() const { return accepting_ended_; }
  // The age of the oldest loop's last tick, in ms: its heartbeat. 0 before
  // Start. Any thread between Start and Stop.
  std::uint32_t HeartbeatAgeMs() const;
  int AcceptError() const { return accept_error_; }
  // Closes every connection (a report under way is committed first, its
  // reply then finds the connection closed), ends and joins every thread,
  // and stops listening.
  void Stop();

  // Connections open now (accepted and not yet closing).
  std::size_t OpenConnections() const { return open_; }
  // Bytes counted against the memory budget: requests being received,
  // replies of their own queued, kept and stored banner frames (as of the
  // last tick).
  std::uint64_t MemoryUsed() const {
    const std::int64_t used = memory_used_.load() + static_cast<std::int64_t>(kept_bytes_.load());
    return used > 0 ? static_cast<std::uint64_t>(used) : 0;
  }
  // Connections not read now for the budget.
  std::size_t PausedConnections() const { return paused_; }
  // Connections closed because their reply made no progress.
  std::uint64_t SendTimeoutCloses() const { return send_timeout_closes_; }
  // How late the most delayed loop ran its tick in about the last second (a
  // loop busy for that long held up its connections).
  std::uint32_t LoopLagMs() const { return loop_lag_ms_; }

  // Connection records not yet released.
  std::size_t ConnectionCountForTesting() const { return records_; }

  // Defined in ad_port.cpp, for its callbacks only.
  struct Loop;
  struct Connection;
  struct Reply;
  struct Posted;
  struct Accepted;
  enum class Phase : int;

  // The loop's callbacks (its thread):
  void OnAcceptable(Loop* loop);
  void TakePosted(Loop* loop);
  void OnRead(Connection* c, long nread);
  void OnWritten(Connection* c, int status);
  void Tick(Loop* loop);
  void Released(Connection* c);
  // How much `c` may read now for the memory budget; 0: none, pause it.
  std::size_t ReadSize(const Connection* c) const;

 private:
  // On the loop's thread:
  // Takes the connection just accepted on `fd` from `address`: its record
  // and admission, under accept_mutex_ with the accept itself.
  Accepted Take(Loop* loop, int fd, std::uint32_t address) REQUIRES(accept_mutex_);
  // Opens a taken connection on its loop, or logs its refusal and drops it.
  void Place(Loop* loop, Accepted* accepted);
  // A non-blocking socket listening on `port` (0: any); -1 when it cannot.
  int Listen(std::uint16_t port) const;
  void Open(Loop* loop, Connection* c, int fd);
  void OnFrame(Connection* c);
  void Deliver(Connection* c, Outcome outcome);
  // The reply of `c` went whole: logs it (its kind, name and result) and
  // waits for the peer to close.
  void Answered(Connection* c, std::int32_t kind, const std::string& name,
                const std::string& result);
  void Close(Connection* c, const std::string& why);
  void StopLoop(Loop* loop);
  // The first loop's: tells the log once when accepting begins to wait out
  // an error (such as running out of descriptors) and once when it accepts
  // again.
  void NoteAcceptWaits(std::uint32_t now);
  // Counts what `c` holds now against the budget.
  void Charge(Connection* c);
  void Pause(Connection* c);
  void ResumeReading(Loop* loop);

  // Admission, under mutex_: whether `c` is taken, refused, or takes the
  // place of the oldest waiting connection (then `*room` names it).
  std::string Admit(Connection* c, std::uint64_t* room, int* room_loop) EXCLUDES(mutex_);
  // Takes `c` out of the waiting connections and the counts, if it is
  // there; true when it was waiting for its request.
  bool Unadmit(Connection* c);
  bool UnadmitLocked(Connection* c) REQUIRES(mutex_);
  bool PeerHasRoomLocked(std::uint32_t address) const REQUIRES(mutex_);
  // Counts `c` against the cap of `address`, its client's, and makes that
  // its address; false when that address is at its cap.
  bool AdmitPeer(Connection* c, std::uint32_t address) EXCLUDES(mutex_);
  // Reads a PROXY header from the start of `*data` when `c` is to bring one
  // (moving past it), and refuses one that it is not to bring; false when
  // `c` was closed for it.
  bool ReadProxyHeader(Connection* c, const char** data, std::size_t* size);
  // The connection `id` on `loop` is closed to make room.
  void PostMakeRoom(int loop, std::uint64_t id);
  // Hands `*posted` to `loop` (moving it); false, leaving it, once the loop
  // has ended.
  bool Post(Loop* loop, Posted* posted);

  const RequestHandler* const handler_;
  RequestLog* const log_;
  const ServerOptions options_;
  const BannerCache* const banners_;
  RequestWorkers workers_;

  std::vector<std::unique_ptr<Loop>> loops_;
  int listening_ = -1;  // watched by every loop
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> next_id_{1};
  bool started_ = false;
  // Set once the loops run, cleared as Stop begins: loops_ stays as it is
  // in between, for HeartbeatAgeMs.
  std::atomic<bool> running_{false};

  // Held over an accept and its admission (taken before mutex_).
  platform::Mutex accept_mutex_;
  platform::Mutex mutex_;
  // Connections taken and without a request yet, in the order of opening.
  std::list<Connection*> waiting_ GUARDED_BY(mutex_);
  // Connections counted against the caps; in all and by peer.
  std::size_t admitted_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::uint32_t, std::size_t> admitted_by_peer_ GUARDED_BY(mutex_);

  std::atomic<std::int64_t> memory_used_{0};
  std::atomic<std::size_t> kept_bytes_{0};
  std::atomic<std::size_t> paused_{0};
  std::atomic<std::uint64_t> send_timeout_closes_{0};
  std::atomic<bool> over_budget_{false};
  std::atomic<std::uint32_t> lag_window_ms_{0};
  std::atomic<std::uint32_t> loop_lag_ms_{0};
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> records_{0};
  std::atomic<bool> accepting_ended_{false};
  std::atomic<int> accept_error_{0};
  // The last accept error that passed, until the first loop has seen it.
  std::atomic<int> accept_wait_error_{0};
  // The first loop's only: whether an episode of waiting accepts was logged,
  // and when its error was last seen.
  static constexpr std::uint32_t kAcceptCalmMs = 1000;
  bool accept_waiting_ = false;
  std::uint32_t accept_wait_seen_at_ = 0;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_AD_PORT_H_
