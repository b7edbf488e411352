#include "plugin/banner_threads.h"

#include <system_error>

namespace QUIBEX {

BannerThreads::~BannerThreads() { JoinAll(); }

bool BannerThreads::Ended(const Run* run) {
  platform::MutexLock lock(&run->mu);
  return run->ended;
}

bool BannerThreads::Start(int (*routine)(void*)) {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (Ended(it->get())) {
      (*it)->thread.join();
      if (latest_ == it->get()) latest_ = nullptr;
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
  try {
    runs_.push_back(std::make_unique<Run>());
  } catch (...) {
    return false;
  }
  Run* run = runs_.back().get();
  try {
    run->thread = std::thread([run, routine] {
      routine(nullptr);
      platform::MutexLock lock(&run->mu);
      run->ended = true;
      run->ended_cv.SignalAll();
    });
  } catch (...) {  // std::system_error: no thread could be made
    runs_.pop_back();
    return false;
  }
  latest_ = run;
  return true;
}

bool BannerThreads::LatestRunning() const { return latest_ != nullptr && !Ended(latest_); }

BannerThreads::Wait BannerThreads::WaitForLatest(std::chrono::milliseconds timeout) {
  if (latest_ == nullptr) return Wait::kNone;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  platform::MutexLock lock(&latest_->mu);
  while (!latest_->ended) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wait::kTimedOut;
    latest_->ended_cv.WaitFor(
        &latest_->mu, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                          std::chrono::milliseconds(1));
  }
  return Wait::kEnded;
}

std::size_t BannerThreads::RunningForTesting() const {
  std::size_t running = 0;
  for (const auto& run : runs_) running += Ended(run.get()) ? 0 : 1;
  return running;
}

void BannerThreads::JoinAll() {
  for (auto& run : runs_) run->thread.join();
  runs_.clear();
  latest_ = nullptr;
}

}  // namespace QUIBEX
