#include "net/worker_threads.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace NET {

// Shared by a job's handle and the worker that runs it.
struct WorkerThreads::Job {
  // On the worker's thread: runs the job, then lets go of what it holds
  // before its end is told, as a thread's own objects go before its join
  // returns.
  void Run() EXCLUDES(mutex) {
    {
      platform::MutexLock lock(&mutex);
      thread = std::this_thread::get_id();
    }
    run();
    run = nullptr;
  }
  // Tells the handle that the job has returned.
  void Finish() EXCLUDES(mutex) {
    platform::MutexLock lock(&mutex);
    done = true;
    thread = std::thread::id();
    changed.SignalAll();
  }

  std::function<void()> run;  // touched by the running worker only, once handed over
  platform::Mutex mutex;
  platform::CondVar changed;  // signalled when the job has returned
  bool done GUARDED_BY(mutex) = false;
  std::thread::id thread GUARDED_BY(mutex);  // the worker's while the job runs
};

struct WorkerThreads::Worker {
  std::thread thread;  // touched by its maker and its joiner only
  platform::CondVar wake;
  // Guarded by the pool's mutex_:
  std::shared_ptr<Job> job;  // handed over, not yet taken
  bool released = false;     // ReleaseParked ends it and joins it
};

WorkerThreads::Thread WorkerThreads::Thread::Dedicated(std::function<void()> job) {
  Thread thread;
  thread.own_ = std::thread(std::move(job));
  return thread;
}

WorkerThreads::Thread& WorkerThreads::Thread::operator=(Thread&& other) noexcept {
  // As with std::thread, a handle that still stands for a job is not dropped.
  if (joinable()) std::terminate();
  own_ = std::move(other.own_);
  job_ = std::move(other.job_);
  return *this;
}

WorkerThreads::Thread::~Thread() {
  if (joinable()) join();
}

bool WorkerThreads::Thread::joinable() const { return own_.joinable() || job_ != nullptr; }

std::thread::id WorkerThreads::Thread::get_id() const {
  if (own_.joinable()) return own_.get_id();
  if (job_ == nullptr) return std::thread::id();
  platform::MutexLock lock(&job_->mutex);
  return job_->thread;
}

void WorkerThreads::Thread::join() {
  if (own_.joinable()) {
    own_.join();
    return;
  }
  if (job_ == nullptr) return;
  {
    platform::MutexLock lock(&job_->mutex);
    while (!job_->done) job_->changed.Wait(&job_->mutex);
  }
  job_.reset();
}

WorkerThreads::WorkerThreads(std::chrono::milliseconds idle_time) : idle_time_(idle_time) {}

WorkerThreads::~WorkerThreads() {
  std::vector<std::unique_ptr<Worker>> all;
  {
    platform::MutexLock lock(&mutex_);
    stopping_ = true;
    for (auto& worker : all_) worker->wake.Signal();
    all.swap(all_);
    parked_.clear();
    ended_.clear();
  }
  // A worker still running a job ends when the job returns.
  for (auto& worker : all) worker->thread.join();
}

WorkerThreads::Thread WorkerThreads::Start(std::function<void()> job) {
  auto shared = std::make_shared<Job>();
  shared->run = std::move(job);
  std::vector<std::unique_ptr<Worker>> ended;
  {
    platform::MutexLock lock(&mutex_);
    ended = TakeEnded();
    if (!parked_.empty()) {
      Worker* worker = parked_.back();
      parked_.pop_back();
      worker->job = shared;
      worker->wake.Signal();
    } else {
      all_.push_back(std::make_unique<Worker>());
      Worker* worker = all_.back().get();
      worker->job = shared;
      try {
        // The new thread waits for this lock before it looks at its job.
        worker->thread = std::thread(&WorkerThreads::Loop, this, worker);
      } catch (const std::system_error&) {
        all_.pop_back();
        // They have left their loop and need the lock no more.
        for (auto& worker : ended) worker->thread.join();
        throw;
      }
    }
  }
  for (auto& worker : ended) worker->thread.join();
  Thread handle;
  handle.job_ = std::move(shared);
  return handle;
}

void WorkerThreads::ReleaseParked() {
  std::vector<std::unique_ptr<Worker>> released;
  {
    platform::MutexLock lock(&mutex_);
    for (Worker* worker : parked_) {
      worker->released = true;
      worker->wake.Signal();
      released.push_back(TakeFromAll(worker));
    }
    parked_.clear();
  }
  for (auto& worker : released) worker->thread.join();
  JoinEnded();
}

std::size_t WorkerThreads::ThreadCountForTesting() {
  platform::MutexLock lock(&mutex_);
  return all_.size() - ended_.size();
}

std::size_t WorkerThreads::ParkedCountForTesting() {
  platform::MutexLock lock(&mutex_);
  return parked_.size();
}

void WorkerThreads::Loop(Worker* worker) {
  mutex_.Lock();
  for (;;) {
    // Parked (listed in parked_ by the previous round) until a job comes,
    // the pool ends it, or the idle time has passed.
    const auto deadline = std::chrono::steady_clock::now() + idle_time_;
    while (worker->job == nullptr && !worker->released && !stopping_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      worker->wake.WaitFor(&mutex_,
                           std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                               std::chrono::milliseconds(1));
    }
    if (worker->job == nullptr) break;
    std::shared_ptr<Job> job = std::move(worker->job);
    mutex_.Unlock();
    job->Run();
    mutex_.Lock();
    const bool park = !worker->released && !stopping_;
    // Parked before the job's end is told, so that a job started after a
    // join has returned finds this thread waiting.
    if (park) parked_.push_back(worker);
    mutex_.Unlock();
    job->Finish();
    job.reset();
    mutex_.Lock();
    if (!park) break;
  }
  if (!worker->released && !stopping_) {
    // Idle too long: off the parked list, to be joined by the next Start or
    // ReleaseParked. A released worker is joined by whoever released it.
    parked_.erase(std::find(parked_.begin(), parked_.end(), worker));
    ended_.push_back(worker);
  }
  mutex_.Unlock();
}

std::unique_ptr<WorkerThreads::Worker> WorkerThreads::TakeFromAll(Worker* worker) {
  auto it = std::find_if(all_.begin(), all_.end(),
                         [worker](const std::unique_ptr<Worker>& w) { return w.get() == worker; });
  std::unique_ptr<Worker> taken = std::move(*it);
  all_.erase(it);
  return taken;
}

std::vector<std::unique_ptr<WorkerThreads::Worker>> WorkerThreads::TakeEnded() {
  std::vector<std::unique_ptr<Worker>> ended;
  for (Worker* worker : ended_) ended.push_back(TakeFromAll(worker));
  ended_.clear();
  return ended;
}

void WorkerThreads::JoinEnded() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    platform::MutexLock lock(&mutex_);
    ended = TakeEnded();
  }
  for (auto& worker : ended) worker->thread.join();
}

}  // namespace NET
