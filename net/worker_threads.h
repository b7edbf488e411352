// NET::WorkerThreads: threads kept for reuse, so that a server does not make
// and end a thread for every connection it accepts. Start hands a job to a
// parked thread, or makes a new one when none is parked; when the job returns
// its thread parks for the next job. A thread parked longer than the idle
// time ends, and ReleaseParked ends every parked thread at once (a server
// that stops holds no threads for connections it no longer has).
//
// Making a thread costs a clone and a stack mapping, and ending one an
// unmapping, each taking the process's memory-map lock that every other
// thread's page faults and allocations also wait for; handing a job to a
// parked thread is a lock and a wake-up.
//
// Thread safety: every operation may be called from any thread, Start and
// ReleaseParked also from inside a job. Ownership: owns its threads; the
// destructor waits for the jobs still running and joins every thread. A job
// must not destroy the pool that runs it.
#ifndef QUIBEX_NET_WORKER_THREADS_H_
#define QUIBEX_NET_WORKER_THREADS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace NET {

constexpr std::chrono::milliseconds kDefaultWorkerIdleTime{2000};

class WorkerThreads {
  struct Job;

 public:
  // One job's thread, used as a std::thread is: joinable until joined (or
  // moved from); join waits until the job has returned. Made by Start, or by
  // Dedicated for a thread of the job's own, which join then ends.
  class Thread {
   public:
    Thread() = default;
    // Throws std::system_error when the thread cannot be made.
    static Thread Dedicated(std::function<void()> job);
    Thread(Thread&& other) noexcept = default;
    // Must not be called on a joinable handle (as std::thread).
    Thread& operator=(Thread&& other) noexcept;
    // A handle that is still joinable is joined.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const;
    // The thread that runs the job: for a parked thread's job only while the
    // job runs (afterwards that thread may run another), std::thread::id()
    // once it has returned.
    std::thread::id get_id() const;
    // Waits for the job's end. Must not be called on the job's own thread.
    void join();

   private:
    friend class WorkerThreads;
    std::thread own_;
    std::shared_ptr<Job> job_;
  };

  explicit WorkerThreads(std::chrono::milliseconds idle_time = kDefaultWorkerIdleTime);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `job` on a parked thread, or on a new one. Throws std::system_error
  // when no thread is parked and none can be made.
  Thread Start(std::function<void()> job);
  // Ends every parked thread and joins it; threads running a job park again
  // when it returns.
  void ReleaseParked();

  // Threads running a job or parked (made and not yet ended).
  std::size_t ThreadCountForTesting();
  std::size_t ParkedCountForTesting();

 private:
  struct Worker;

  void Loop(Worker* worker) EXCLUDES(mutex_);
  // Joins and frees the workers that have left their loop.
  void JoinEnded() EXCLUDES(mutex_);
  // Moves the workers that have left their loop out of all_ and ended_, to
  // be joined once the lock is released.
  std::vector<std::unique_ptr<Worker>> TakeEnded() REQUIRES(mutex_);
  // Moves `worker` out of all_ (it must be there).
  std::unique_ptr<Worker> TakeFromAll(Worker* worker) REQUIRES(mutex_);

  const std::chrono::milliseconds idle_time_;
  platform::Mutex mutex_;
  std::vector<std::unique_ptr<Worker>> all_ GUARDED_BY(mutex_);  // not yet joined
  std::vector<Worker*> parked_ GUARDED_BY(mutex_);               // waiting for a job, latest last
  std::vector<Worker*> ended_ GUARDED_BY(mutex_);                // left their loop, to be joined
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace NET

#endif  // QUIBEX_NET_WORKER_THREADS_H_
