// NET::PipeWatcher: a server's second thread. Once per interval it probes
// every live pipe with an empty frame, so that a lost connection comes to
// light, and it deletes closed pipes: after every round, and at once when
// the server asks (a pipe was closed).
#ifndef QUIBEX_NET_PIPE_WATCHER_H_
#define QUIBEX_NET_PIPE_WATCHER_H_

#include <atomic>
#include <cstdint>
#include <thread>

#include "net/pipe_lists.h"
#include "platform/mutex.h"

namespace NET {

// Thread safety: Start and Stop are called by the owning server, one at a
// time; CleanUpSoon and IsRunning from any thread.
//
// Ownership: owns its thread. The lists are the server's; the watcher
// deletes the closed pipes it takes from them (a pipe that another thread
// is still sending on is deleted once that Send has ended: the pipe waits
// for the Send's pin).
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
  bool Start(PipeLists* lists) EXCLUDES(mutex_);
  // Ends the thread: the sleep between rounds is cut short, a round under
  // way is finished (its probes return at once once the pipes are closed).
  // Forgets the lists. Always true.
  bool Stop() EXCLUDES(mutex_, sleep_mutex_);
  // Wakes the thread to delete the closed pipes now, without a probe round.
  void CleanUpSoon() EXCLUDES(sleep_mutex_);
  bool IsRunning() const EXCLUDES(mutex_);
  std::uint32_t interval() const { return interval_; }

 private:
  void Run(PipeLists* lists);
  void ProbeRound(PipeLists* lists, std::uint64_t round);
  void CleanUp(PipeLists* lists);
  enum class Wake { kRound, kCleanUp, kStop };
  // Sleeps until the interval has passed (kRound), a clean-up was asked
  // for, or Stop.
  Wake Sleep(std::chrono::steady_clock::time_point round_due) EXCLUDES(sleep_mutex_);

  const std::uint32_t interval_;
  std::atomic<bool> run_{false};
  mutable platform::Mutex mutex_;
  PipeLists* lists_ GUARDED_BY(mutex_) = nullptr;
  std::thread thread_ GUARDED_BY(mutex_);
  platform::Mutex sleep_mutex_;
  platform::CondVar wake_;
  bool clean_up_ GUARDED_BY(sleep_mutex_) = false;
};

}  // namespace NET

#endif  // QUIBEX_NET_PIPE_WATCHER_H_
