// NET::Server: listens on a TCP port, makes one pipe for every accepted
// connection, and with its PipeWatcher probes live pipes and deletes closed
// ones.
#ifndef QUIBEX_NET_SERVER_H_
#define QUIBEX_NET_SERVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/connection_point.h"
#include "net/pipe.h"
#include "net/pipe_lists.h"
#include "net/pipe_watcher.h"
#include "net/worker_threads.h"

namespace NET {

constexpr std::uint32_t kDefaultWatchIntervalMs = 10000;
constexpr int kDefaultBacklog = 50;
// How long accepting waits after an accept error that passes (see below)
// before it tries again.
constexpr int kAcceptRetryMs = 100;

// Accept errors that pass (platform/socket.h numbers): the process or the
// system is out of descriptors or buffers for a while, or one pending
// connection went away before it was taken. Anything else (a socket that is
// not listening, say) stays.
bool AcceptErrorPasses(int error);

// Thread safety: every operation may be called from any thread. Start and
// Stop must not overlap each other. The subscriber hears OnPipeOpened on the
// accepting thread, before the pipe receives anything, and OnPipeClosed on
// whichever thread found the connection lost (a sender inside its Send, the
// pipe's receiving thread, the watcher) or on the thread that calls Stop.
// Stop may be called from inside the subscriber's callbacks. See THREADS.md.
//
// Accepting: an accept that fails for a while only (out of descriptors,
// buffers or memory, a pending connection aborted or reset before it was
// taken, an interrupted call, the network down), or a connection whose
// no-delay option cannot be set, costs that attempt: the accepting thread
// waits kAcceptRetryMs and accepts on, so that a client that exhausts the
// process's descriptors cannot end the listening. Only Stop or an error that
// cannot pass (the port cannot be bound, the socket cannot listen or
// accept) ends it: the listening socket is closed, ListeningPort() turns 0,
// AcceptError() tells the error and the subscriber hears OnConnectFailed on
// the accepting thread.
//
// Receiving threads: a pipe's receiving thread comes from the server's pool
// (WorkerThreads) and goes back to it when the pipe ends, so that a busy
// server does not make and end a thread for every connection; a pooled
// thread parked for kDefaultWorkerIdleTime ends, and Stop ends every parked
// one.
//
// Ownership: owns the accepting thread, the listening socket, the watcher,
// the pool of receiving threads and every pipe, live or closed. A lost or
// closed pipe is deleted at once by the watcher, but never while another
// thread has it pinned, inside its Send or its loss report (the pipe waits
// for such pins): a subscriber's Send that has begun returns -1, and nothing
// of the pipe may be touched after OnPipeClosed has returned.
class Server : public ConnectionPoint, public IServer {
 public:
  // `watch_interval_ms`: the watcher's probe and clean-up period.
  explicit Server(std::uint32_t watch_interval_ms = kDefaultWatchIntervalMs);
  // Stops the server (waking any probe blocked on a stalled peer by closing
  // the pipes), then the watcher.
  ~Server() override;

  void SetSubscriber(IConnectionPointSubscriber* subscriber) override;
  // Listens on `port` on every local IPv4 address; the host is ignored.
  // True if the accepting thread and the watcher run; whether the port
  // could be bound shows only in ListeningPort().
  bool Start(const std::string& host, int port) override;
  // Stops accepting, tells the subscriber OnPipeClosed for every live pipe,
  // closes and deletes every pipe and closes the listening socket. Always
  // true. The watcher keeps running.
  bool Stop() override;
  // Closes one live pipe and moves it to the closed pipes. True (also for a
  // pipe the server does not hold), false for null.
  bool ClosePipe(IPipe* pipe) override;
  // Takes the backlog only while stopped (true); false while listening.
  bool SetBacklog(int backlog) override;
  // The longest frame that a peer may send (at most kMaxFrameLength, the
  // default): a connection whose frame announces more is dropped before
  // anything is allocated for it (Pipe). Applies to connections accepted
  // from then on.
  void SetMaxFrameLength(std::uint32_t length) { max_frame_length_ = length; }
  // The subscriber's OnPipeClosed, then ClosePipe.
  void OnPipeLost(IPipe* pipe) override;

  // The port actually listened on (useful after Start("", 0)), or 0 while
  // not listening.
  std::uint16_t ListeningPort() const { return listening_port_; }
  // The error that ended accepting (a bind, listen or accept error that
  // cannot pass), or 0 while it has not ended so. Start clears it.
  int AcceptError() const { return accept_error_; }
  // The error of the accept that is being waited out now (out of
  // descriptors, say), or 0 while accepts succeed: the owner can tell an
  // operator once when waiting begins and once when it ends.
  int AcceptWaitError() const { return accept_wait_error_; }

  // The socket calls of the accepting thread; a test replaces them to make
  // them fail. Set while stopped.
  struct SocketCalls {
    std::function<platform::Socket(platform::Socket listening, int* error)> accept =
        platform::SocketAccept;
    std::function<bool(platform::Socket accepted)> set_no_delay = platform::SocketSetNoDelay;
  };
  void SetSocketCallsForTesting(SocketCalls calls) { calls_ = std::move(calls); }
  // True while the accepting thread runs its loop.
  bool IsAcceptingForTesting() const { return accepting_; }
  std::size_t LivePipeCountForTesting() const { return lists_.LiveCount(); }
  std::size_t ClosedPipeCountForTesting() const { return lists_.ClosedCount(); }
  bool IsWatcherRunningForTesting() const { return watcher_.IsRunning(); }
  // Receiving threads running a pipe or parked.
  std::size_t ReceivingThreadCountForTesting() { return threads_.ThreadCountForTesting(); }

 private:
  void Accept(platform::Socket listening, std::uint16_t port, int backlog);
  void AcceptLoop(platform::Socket listening);
  void AddPipe(platform::Socket accepted) EXCLUDES(lock_);
  void CloseListening() EXCLUDES(lock_);
  // Accepting ends on `error`: closes the listening socket and tells the
  // subscriber, unless Stop has begun.
  void EndAccepting(int error) EXCLUDES(lock_);
  void DeletePipes(const std::vector<Pipe*>& pipes);

  std::atomic<int> backlog_{kDefaultBacklog};
  std::atomic<std::uint32_t> max_frame_length_{kMaxFrameLength};
  std::atomic<std::uint16_t> listening_port_{0};
  std::atomic<bool> accepting_{false};
  std::atomic<int> accept_error_{0};
  std::atomic<int> accept_wait_error_{0};
  SocketCalls calls_;  // read by the accepting thread only
  // Declared before the pipes' lists: destroyed after every pipe.
  WorkerThreads threads_;
  // Declared before the watcher: the watcher, destroyed first, walks them.
  PipeLists lists_;
  PipeWatcher watcher_;
};

}  // namespace NET

#endif  // QUIBEX_NET_SERVER_H_
