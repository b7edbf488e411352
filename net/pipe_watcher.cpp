/*
 * Runs a background loop that sleeps until a round is due, a clean-up is requested or Stop is
 * called, and acts on whichever came. Stop and CleanUpSoon reach the loop through run_ and
 * clean_up_, which Sleep reads under sleep_mutex_; mutex_ guards the thread object.
 */
#include "net/pipe_watcher.h"

#include <chrono>
#include <system_error>

namespace NET {

PipeWatcher::PipeWatcher(std::uint32_t interval_ms) : interval_(interval_ms) {}

PipeWatcher::~PipeWatcher() { Stop(); }

bool PipeWatcher::Start(PipeLists* lists) {
  platform::MutexLock lock(&mutex_);
  if (thread_.joinable() || lists == nullptr) return false;
  lists_ = lists;
  // Set before the thread exists, since Run returns at once on seeing it false.
  run_ = true;
  try {
    thread_ = std::thread(&PipeWatcher::Run, this, lists);
  } catch (const std::system_error&) {
    run_ = false;
    lists_ = nullptr;
    return false;
  }
  return true;
}

bool PipeWatcher::Stop() {
  std::thread watcher;
  {
    platform::MutexLock lock(&mutex_);
    run_ = false;
    lists_ = nullptr;
    if (thread_.get_id() != std::this_thread::get_id()) watcher = std::move(thread_);
  }
  {
    platform::MutexLock lock(&sleep_mutex_);  // no lost wake-up
    wake_.SignalAll();
  }
  // Joined without mutex_, so IsRunning does not block meanwhile.
  if (watcher.joinable()) watcher.join();
  return true;
}

void PipeWatcher::CleanUpSoon() {
  platform::MutexLock lock(&sleep_mutex_);
  clean_up_ = true;
  wake_.SignalAll();
}

bool PipeWatcher::IsRunning() const {
  platform::MutexLock lock(&mutex_);
  return thread_.joinable();
}

void PipeWatcher::Run(PipeLists* lists) {
  std::uint64_t round = 0;
  auto round_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
  for (;;) {
    const Wake wake = Sleep(round_due);
    if (wake == Wake::kStop) return;
    if (wake == Wake::kRound) {
      ProbeRound(lists, ++round);
      // Counted from the end of the round: with an interval of 1000 ms and a round of 200 ms,
      // rounds start about 1200 ms apart.
      round_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
    }
    CleanUp(lists);
  }
}

PipeWatcher::Wake PipeWatcher::Sleep(std::chrono::steady_clock::time_point round_due) {
  platform::MutexLock lock(&sleep_mutex_);
  for (;;) {
    if (!run_) return Wake::kStop;
    if (clean_up_) {
      clean_up_ = false;
      return Wake::kCleanUp;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        round_due - std::chrono::steady_clock::now());
    // A remainder below one millisecond truncates to 0 and starts the round slightly early.
    if (left.count() <= 0) return Wake::kRound;
    wake_.WaitFor(&sleep_mutex_, left);
  }
}

void PipeWatcher::ProbeRound(PipeLists* lists, std::uint64_t round) {
  while (run_) {
    Pipe* pipe = lists->NextToProbe(round);
    if (pipe == nullptr) return;
    // An empty frame: four zero bytes, skipped by the receiver, never sent
    // beside a frame on its way. A lost connection makes the pipe's keeper
    // close it on this thread.
    pipe->SendProbe();
    // Until here the pin keeps a pipe that the probe closed from being handed out for deletion.
    lists->Unpin(pipe);
  }
}

void PipeWatcher::CleanUp(PipeLists* lists) {
  for (Pipe* pipe : lists->TakeClosed()) delete pipe;
}

}  // namespace NET
