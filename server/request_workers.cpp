/*
 * Runs requests on a fixed set of threads fed from one queue. Submit queues a job and wakes a
 * worker, Run takes jobs in order, and Handle passes the handler's outcome to the job's callback.
 * When the workers are not running, Submit handles the job on the caller's own thread.
 */
#include "server/request_workers.h"

#include <system_error>
#include <utility>

namespace AdServer {

RequestWorkers::RequestWorkers(const RequestHandler* handler, int threads)
    : handler_(handler), thread_count_(threads > 0 ? threads : 1) {}

RequestWorkers::~RequestWorkers() { Stop(); }

bool RequestWorkers::Start() {
  {
    platform::MutexLock lock(&mutex_);
    // Set before the threads exist: a worker that found it false and the queue empty would exit at
    // once.
    running_ = true;
  }
  try {
    for (int i = 0; i < thread_count_; ++i) threads_.emplace_back(&RequestWorkers::Run, this);
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

void RequestWorkers::Submit(ADE::Message request, std::string bytes, std::string peer, Done done) {
  Job job{std::move(request), std::move(bytes), std::move(peer), std::move(done)};
  {
    platform::MutexLock lock(&mutex_);
    if (running_) {
      jobs_.push_back(std::move(job));
      changed_.Signal();
      return;
    }
  }
  Handle(&job);
}

// Workers empty the queue before they exit. A second call finds no threads to join, so the
// destructor may follow an explicit Stop. It must not be called from a worker, which would join
// itself.
void RequestWorkers::Stop() {
  {
    platform::MutexLock lock(&mutex_);
    running_ = false;
    changed_.SignalAll();
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  // Left by threads that did not start.
  std::deque<Job> left;
  {
    platform::MutexLock lock(&mutex_);
    left.swap(jobs_);
  }
  for (Job& job : left) Handle(&job);
}

void RequestWorkers::Run() {
  for (;;) {
    Job job;
    {
      platform::MutexLock lock(&mutex_);
      while (running_ && jobs_.empty()) changed_.Wait(&mutex_);
      if (jobs_.empty()) return;  // stopping, and every job is done
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Handle(&job);
  }
}

void RequestWorkers::Handle(Job* job) const {
  Outcome outcome = handler_->Handle(job->request, job->bytes.data(),
                                     static_cast<int>(job->bytes.size()), job->peer);
  job->done(std::move(outcome));
}

}  // namespace AdServer
