// NET::ConnectionPoint: what clients and servers share — the subscriber, the
// keeper side of their pipes, the worker thread and the socket.
#ifndef QUIBEX_NET_CONNECTION_POINT_H_
#define QUIBEX_NET_CONNECTION_POINT_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "net/iconnection_point.h"
#include "platform/mutex.h"
#include "platform/socket.h"

namespace NET {

// Thread safety: every operation may be called from any thread; the
// subclasses say which calls may overlap. The subscriber is called without
// any lock held.
//
// Ownership: owns the worker thread (joined before the object goes) and the
// socket until a pipe takes it over. The subscriber is not owned.
//
// The worker: StopWorker clears the run flag, wakes the worker (its socket
// is interrupted and PauseWorker returns) and joins it. Called on the worker
// itself (from inside a subscriber) it only clears the flag and leaves the
// join to the next StopWorker from another thread; two threads calling it at
// once never both join. The threads and locks of the whole stack:
// THREADS.md.
class ConnectionPoint : public IConnectionPoint, public IConnectionKeeper {
 public:
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  // The subclass has stopped the connection point already; this joins a
  // worker that only its own thread had stopped.
  ~ConnectionPoint() override;

  // Stores the subscriber, null included. Set it before Start.
  void SetSubscriber(IConnectionPointSubscriber* subscriber) override;
  // Passes the event on to the subscriber, if one is set.
  void OnPipeOpened(IPipe* pipe) override;
  // Tells the subscriber OnPipeClosed(pipe); subclasses then drop the pipe.
  void OnPipeLost(IPipe* pipe) override;
  // True if the socket is valid and host and port equal the stored ones.
  virtual bool IsBoundTo(const std::string& host, int port) EXCLUDES(lock_);

 protected:
  ConnectionPoint() = default;

  IConnectionPointSubscriber* subscriber() const { return subscriber_; }
  // True while socket_ is the worker's to wake (a client's connection that a
  // pipe has taken over is the pipe's: waking it would end the pipe's
  // receiving as if the peer had gone).
  virtual bool WorkerOwnsSocket() const REQUIRES(lock_) { return true; }
  // Starts the worker running `body`. False if a worker thread exists
  // already or the thread could not be created.
  bool StartWorker(std::function<void()> body) EXCLUDES(thread_mutex_);
  void StopWorker() EXCLUDES(thread_mutex_, lock_, pause_mutex_);
  // A worker thread exists (running or ended, not yet joined).
  bool HasWorker() const EXCLUDES(thread_mutex_);
  // Waits up to `ms` milliseconds, less if StopWorker is called. Returns the
  // run flag.
  bool PauseWorker(int ms) EXCLUDES(pause_mutex_);

  // Never held while a pipe is sent on, closed or deleted, nor while the
  // subscriber is called.
  platform::Mutex lock_;
  platform::Socket socket_ GUARDED_BY(lock_) = platform::kInvalidSocket;
  std::string host_ GUARDED_BY(lock_);
  int port_ GUARDED_BY(lock_) = 0;  // low 16 bits used
  std::atomic<bool> run_{false};

 private:
  mutable platform::Mutex thread_mutex_;
  std::thread thread_ GUARDED_BY(thread_mutex_);
  platform::Mutex pause_mutex_;
  platform::CondVar pause_wake_;
  std::atomic<IConnectionPointSubscriber*> subscriber_{nullptr};
};

}  // namespace NET

#endif  // QUIBEX_NET_CONNECTION_POINT_H_
