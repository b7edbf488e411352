// The banner threads of the module: every one started is kept until it has
// been joined, so that no banner thread can run code of the module, or call
// the service, after UninitQuibex has returned.
//
// Thread safety: none of its own; only the host's thread calls it (through
// the exports, one at a time). The threads themselves touch only their own
// record's ended flag, under its lock.
//
// Ownership: owns the std::thread of every showing until it is joined.
#ifndef QUIBEX_PLUGIN_BANNER_THREADS_H_
#define QUIBEX_PLUGIN_BANNER_THREADS_H_

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <thread>

#include "platform/mutex.h"

namespace QUIBEX {

class BannerThreads {
 public:
  enum class Wait { kNone, kEnded, kTimedOut };

  BannerThreads() = default;
  // Joins every thread still kept.
  ~BannerThreads();
  BannerThreads(const BannerThreads&) = delete;
  BannerThreads& operator=(const BannerThreads&) = delete;

  // Joins the threads that have ended, then starts one more that runs
  // `routine(nullptr)`. False if the thread cannot be created (nothing is
  // kept then). The new thread becomes the latest.
  bool Start(int (*routine)(void*));
  // True while the latest thread has not ended.
  bool LatestRunning() const;
  // Waits for the latest thread to end, at most `timeout`. kNone when no
  // thread was started since the last JoinAll.
  Wait WaitForLatest(std::chrono::milliseconds timeout);
  // Joins every thread, without a time limit, and forgets the latest.
  void JoinAll();

  std::size_t KeptForTesting() const { return runs_.size(); }
  // The threads kept that have not ended yet.
  std::size_t RunningForTesting() const;

 private:
  struct Run {
    std::thread thread;
    mutable platform::Mutex mu;
    platform::CondVar ended_cv;
    bool ended GUARDED_BY(mu) = false;
  };
  static bool Ended(const Run* run);

  std::list<std::unique_ptr<Run>> runs_;  // in order of start
  Run* latest_ = nullptr;                 // one of runs_, or null
};

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_BANNER_THREADS_H_
