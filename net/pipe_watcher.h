// NET::PipeWatcher: a server's second thread. Once per interval it probes
// every live pipe with an empty frame, so that a lost connection comes to
// light, and deletes the pipes that have been closed for longer than the
// interval.
#ifndef QUIBEX_NET_PIPE_WATCHER_H_
#define QUIBEX_NET_PIPE_WATCHER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "net/pipe_lists.h"

namespace NET {

// Thread safety: Start and Stop are called by the owning server, one at a
// time; IsRunning from any thread.
//
// Ownership: owns its thread. The lists are the server's; the watcher
// deletes the closed pipes it takes from them.
//
// A probe that fails for any reason is not repeated in the same round: a
// lost connection has moved the pipe to the closed pipes (through the
// pipe's keeper), and a pipe that failed otherwise is probed again next
// round. So a round costs at most one send per live pipe.
class PipeWatcher {
 public:
  explicit PipeWatcher(std::uint32_t interval_ms);
  PipeWatcher(const PipeWatcher&) = delete;
  PipeWatcher& operator=(const PipeWatcher&) = delete;
  ~PipeWatcher();  // Stop

  // Starts the thread on `lists`. False when it is running already or the
  // thread could not be created.
  bool Start(PipeLists* lists);
  // Ends the thread: the sleep between rounds is cut short, a round under
  // way is finished (its probes return at once once the pipes are closed).
  // Forgets the lists. Always true.
  bool Stop();
  bool IsRunning() const;
  std::uint32_t interval() const { return interval_; }

 private:
  void Run(PipeLists* lists);
  void ProbeRound(PipeLists* lists, std::uint64_t round);
  void CleanUp(PipeLists* lists);
  // Sleeps one interval unless Stop wakes it; returns the run flag.
  bool Sleep();

  const std::uint32_t interval_;
  std::atomic<bool> run_{false};
  PipeLists* lists_ = nullptr;  // guarded by mutex_
  std::thread thread_;          // guarded by mutex_
  mutable std::mutex mutex_;
  std::mutex sleep_mutex_;
  std::condition_variable wake_;
};

}  // namespace NET

#endif  // QUIBEX_NET_PIPE_WATCHER_H_
