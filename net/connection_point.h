// NET::ConnectionPoint: what clients and servers share — the subscriber, the
// keeper side of their pipes, the worker thread and the socket.
#ifndef QUIBEX_NET_CONNECTION_POINT_H_
#define QUIBEX_NET_CONNECTION_POINT_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/iconnection_point.h"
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
// once never both join.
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
  virtual bool IsBoundTo(const std::string& host, int port);

 protected:
  ConnectionPoint() = default;

  IConnectionPointSubscriber* subscriber() const { return subscriber_; }
  // Starts the worker running `body`. False if a worker thread exists
  // already or the thread could not be created.
  bool StartWorker(std::function<void()> body);
  void StopWorker();
  // A worker thread exists (running or ended, not yet joined).
  bool HasWorker() const;
  // Waits up to `ms` milliseconds, less if StopWorker is called. Returns the
  // run flag.
  bool PauseWorker(int ms);

  // Re-entrant: a pipe's Send, made under it, may come back through
  // OnPipeLost into Stop on the same thread.
  std::recursive_mutex lock_;
  platform::Socket socket_ = platform::kInvalidSocket;  // guarded by lock_
  std::string host_;                                    // guarded by lock_
  int port_ = 0;                                        // guarded by lock_; low 16 bits used
  std::atomic<bool> run_{false};

 private:
  mutable std::mutex thread_mutex_;
  std::thread thread_;  // guarded by thread_mutex_
  std::mutex pause_mutex_;
  std::condition_variable pause_wake_;
  std::atomic<IConnectionPointSubscriber*> subscriber_{nullptr};
};

}  // namespace NET

#endif  // QUIBEX_NET_CONNECTION_POINT_H_
