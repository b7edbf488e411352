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
  const bool report = request.kind == ADE::kReportKind;
  Job job{std::move(request), std::move(bytes), std::move(peer), std::move(done)};
  {
    platform::MutexLock lock(&mutex_);
    if (running_) {
      (report ? reports_ : jobs_).push_back(std::move(job));
      // A report waits for the commit under way, whose worker takes it next.
      if (!report || !committing_) changed_.Signal();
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
    for (Job& job : reports_) left.push_back(std::move(job));
    reports_.clear();
  }
  for (Job& job : left) Handle(&job);
}

void RequestWorkers::Run() {
  for (;;) {
    std::vector<Job> batch;
    bool reports = false;
    {
      platform::MutexLock lock(&mutex_);
      for (;;) {
        reports = !reports_.empty() && !committing_;
        if (reports || !jobs_.empty()) break;
        // Stopping, and every job is done or with the worker committing.
        if (!running_) return;
        changed_.Wait(&mutex_);
      }
      if (reports) {
        // One commit at a time takes every report waiting: those that came
        // during a commit go together in the next, so that a burst of
        // reports costs a disk flush per commit's time, not one per worker
        // or per report.
        committing_ = true;
        while (!reports_.empty() && batch.size() < kMostReportsAtOnce) {
          batch.push_back(std::move(reports_.front()));
          reports_.pop_front();
        }
      } else {
        batch.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
      }
    }
    if (!reports) {
      Handle(&batch[0]);
      continue;
    }
    HandleReports(&batch);
    platform::MutexLock lock(&mutex_);
    committing_ = false;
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
