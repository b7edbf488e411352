/*
 * Runs each showing on its own thread and lets the module stop it without waiting for the host.
 * Thread and module meet in a shared record: where_ says whose code the thread is in, stopped_
 * tells it to quit, and both are guarded by mu_, with changed_ waking the waiters. A full stop
 * calls StopAll before Settle, whose wait relies on stopped_ being set.
 */
#include "plugin/banner_threads.h"

#include <system_error>
#include <utility>

namespace QUIBEX {
namespace {

using Clock = std::chrono::steady_clock;

// The time left until `deadline`, rounded up to a whole millisecond.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  // The cast truncates, so 0.4 ms left would become a zero wait and the callers' loops would spin;
  // the added millisecond makes it 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) +
         std::chrono::milliseconds(1);
}

}  // namespace

bool Showing::BeginHostCall() {
  platform::MutexLock lock(&mu_);
  // Tested under the lock that also sets where_, so a stop is either seen here or finds the thread
  // already marked as inside the host.
  if (stopped_) return false;
  where_ = Where::kHostCall;
  changed_.SignalAll();  // a stop waits for this or the end
  return true;
}

bool Showing::EndHostCall() {
  platform::MutexLock lock(&mu_);
  // Needs no signal, since no wait in this class ends on a return to own code.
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
  // Fixed once before the loop, so wake-ups for other changes do not lengthen the pause.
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
    // Checked after where_, so a thread that has already ended gives true even when the deadline
    // has passed.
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
  std::shared_ptr<Showing> showing;
  try {
    showing = std::make_shared<Showing>(service);
  } catch (...) {  // std::bad_alloc
    return false;
  }
  const bool started = threads_.Start(showing, [routine](Showing* record) {
    routine(record);
    record->MarkEnded();
  });
  if (!started) return false;
  // Set only after a successful start; a failed one leaves the previous latest in place.
  latest_ = std::move(showing);
  return true;
}

bool BannerThreads::LatestRunning() const { return latest_ != nullptr && !latest_->Ended(); }

void BannerThreads::StopAll() {
  for (auto& run : threads_.runs()) run.record->Stop();
}

BannerThreads::Wait BannerThreads::WaitForLatest(std::chrono::milliseconds timeout) {
  if (latest_ == nullptr) return Wait::kEnded;
  return latest_->WaitEndedUntil(Clock::now() + timeout) ? Wait::kEnded : Wait::kTimedOut;
}

void BannerThreads::Settle() {
  // One pass is enough: a stopped thread coming back from the host cannot begin a service call.
  for (auto& run : threads_.runs()) run.record->WaitOutsideOwnCodeAndService();
  JoinEnded();
}

void BannerThreads::JoinEnded() {
  threads_.JoinEnded();
  if (latest_ != nullptr && latest_->Ended()) latest_ = nullptr;
}

void BannerThreads::ReleaseAtTeardown(std::chrono::milliseconds wait) {
  threads_.ReleaseAtTeardown(wait);
  latest_ = nullptr;
}

void BannerThreads::JoinAll() {
  threads_.JoinAll();
  latest_ = nullptr;
}

std::size_t BannerThreads::RunningForTesting() const {
  std::size_t running = 0;
  for (const auto& run : threads_.runs()) running += run.record->Ended() ? 0 : 1;
  return running;
}

}  // namespace QUIBEX
