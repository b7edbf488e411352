#include "plugin/banner_threads.h"

#include <system_error>
#include <utility>

#include "platform/module_pin.h"

namespace QUIBEX {
namespace {

using Clock = std::chrono::steady_clock;

// The time left until `deadline`, rounded up to a whole millisecond.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) +
         std::chrono::milliseconds(1);
}

}  // namespace

bool Showing::BeginHostCall() {
  platform::MutexLock lock(&mu_);
  if (stopped_) return false;
  where_ = Where::kHostCall;
  changed_.SignalAll();  // a stop waits for this or the end
  return true;
}

bool Showing::EndHostCall() {
  platform::MutexLock lock(&mu_);
  where_ = Where::kOwnCode;
  return !stopped_;
}

bool Showing::BeginServiceCall(IQuibexService** service) {
  platform::MutexLock lock(&mu_);
  if (stopped_) return false;
  where_ = Where::kServiceCall;
  *service = service_;
  return true;
}

bool Showing::EndServiceCall() {
  platform::MutexLock lock(&mu_);
  where_ = Where::kOwnCode;
  // The release of the service may be waiting for this call.
  changed_.SignalAll();
  return !stopped_;
}

bool Showing::Pause(std::chrono::milliseconds step) {
  const Clock::time_point deadline = Clock::now() + step;
  platform::MutexLock lock(&mu_);
  while (!stopped_ && Clock::now() < deadline) changed_.WaitFor(&mu_, Left(deadline));
  return !stopped_;
}

void Showing::MarkEnded() {
  platform::MutexLock lock(&mu_);
  where_ = Where::kEnded;
  changed_.SignalAll();
}

void Showing::Stop() {
  platform::MutexLock lock(&mu_);
  stopped_ = true;
  changed_.SignalAll();  // wakes a pause
}

bool Showing::Ended() const {
  platform::MutexLock lock(&mu_);
  return where_ == Where::kEnded;
}

bool Showing::WaitEndedUntil(Clock::time_point deadline) {
  platform::MutexLock lock(&mu_);
  while (where_ != Where::kEnded) {
    if (Clock::now() >= deadline) return false;
    changed_.WaitFor(&mu_, Left(deadline));
  }
  return true;
}

void Showing::WaitOutsideOwnCodeAndService() {
  platform::MutexLock lock(&mu_);
  // Every way out of our own code and the service signals: a host call
  // begun, a service call ended, the end; and a pause wakes at the stop.
  while (where_ == Where::kOwnCode || where_ == Where::kServiceCall) changed_.Wait(&mu_);
}

BannerThreads::~BannerThreads() { ReleaseAtTeardown(kTeardownWait); }

bool BannerThreads::Start(int (*routine)(void*), IQuibexService* service) {
  JoinEnded();
  // A thread may outlive UninitQuibex inside a host call: our code stays
  // loaded for it, whatever the host unloads.
  platform::PinThisModule();
  try {
    runs_.emplace_back();
  } catch (...) {  // std::bad_alloc
    return false;
  }
  Run& run = runs_.back();
  try {
    run.showing = std::make_shared<Showing>(service);
    run.thread = std::thread([showing = run.showing, routine] {
      routine(showing.get());
      showing->MarkEnded();
    });
  } catch (...) {  // std::system_error or std::bad_alloc: no thread was made
    runs_.pop_back();
    return false;
  }
  latest_ = run.showing;
  return true;
}

bool BannerThreads::LatestRunning() const { return latest_ != nullptr && !latest_->Ended(); }

void BannerThreads::StopAll() {
  for (Run& run : runs_) run.showing->Stop();
}

BannerThreads::Wait BannerThreads::WaitForLatest(std::chrono::milliseconds timeout) {
  if (latest_ == nullptr) return Wait::kEnded;
  return latest_->WaitEndedUntil(Clock::now() + timeout) ? Wait::kEnded : Wait::kTimedOut;
}

void BannerThreads::Settle() {
  for (Run& run : runs_) run.showing->WaitOutsideOwnCodeAndService();
  JoinEnded();
}

void BannerThreads::JoinEnded() {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (it->showing->Ended()) {
      // Only the thread's last instructions are left: the join is short.
      it->thread.join();
      if (latest_ == it->showing) latest_ = nullptr;
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

void BannerThreads::ReleaseAtTeardown(std::chrono::milliseconds wait) {
  StopAll();
  const Clock::time_point deadline = Clock::now() + wait;
  for (Run& run : runs_) {
    run.showing->WaitEndedUntil(deadline);
  }
  JoinEnded();
  for (Run& run : runs_) run.thread.detach();
  runs_.clear();
  latest_ = nullptr;
}

void BannerThreads::JoinAll() {
  for (Run& run : runs_) run.thread.join();
  runs_.clear();
  latest_ = nullptr;
}

std::size_t BannerThreads::RunningForTesting() const {
  std::size_t running = 0;
  for (const Run& run : runs_) running += run.showing->Ended() ? 0 : 1;
  return running;
}

}  // namespace QUIBEX
