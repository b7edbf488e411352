#include "server/core/request_workers.h"

#include <system_error>
#include <utility>

namespace AdServer {

RequestWorkers::RequestWorkers(const RequestHandler* handler, int threads)
    : handler_(handler), thread_count_(threads > 0 ? threads : 1) {}

RequestWorkers::~RequestWorkers() { Stop(); }

bool RequestWorkers::Start() {
  {
    platform::MutexLock lock(&mutex_);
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
    std::vector<Job> batch;
    {
      platform::MutexLock lock(&mutex_);
      while (running_ && jobs_.empty()) changed_.Wait(&mutex_);
      if (jobs_.empty()) return;  // stopping, and every job is done
      batch.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
      // Every report waiting goes with a report: the store commits them
      // together, so that a burst of reports costs one disk flush, not one
      // each.
      if (batch[0].request.kind == ADE::kReportKind) {
        for (auto it = jobs_.begin(); it != jobs_.end() && batch.size() < kMostReportsAtOnce;) {
          if (it->request.kind != ADE::kReportKind) {
            ++it;
            continue;
          }
          batch.push_back(std::move(*it));
          it = jobs_.erase(it);
        }
      }
    }
    if (batch[0].request.kind == ADE::kReportKind) {
      HandleReports(&batch);
    } else {
      Handle(&batch[0]);
    }
  }
}

void RequestWorkers::Handle(Job* job) const {
  Outcome outcome = handler_->Handle(job->request, job->bytes.data(),
                                     static_cast<int>(job->bytes.size()), job->peer);
  job->done(std::move(outcome));
}

void RequestWorkers::HandleReports(std::vector<Job>* jobs) const {
  std::vector<ReportRequest> reports;
  reports.reserve(jobs->size());
  for (const Job& job : *jobs) {
    reports.push_back(ReportRequest{&job.request, job.bytes.data(),
                                    static_cast<int>(job.bytes.size()), &job.peer});
  }
  std::vector<Outcome> outcomes = handler_->HandleReports(reports);
  for (std::size_t i = 0; i < jobs->size(); ++i) (*jobs)[i].done(std::move(outcomes[i]));
}

}  // namespace AdServer
