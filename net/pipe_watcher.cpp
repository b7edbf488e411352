#include "net/pipe_watcher.h"

#include <chrono>
#include <system_error>

#include "platform/clock.h"

namespace NET {

PipeWatcher::PipeWatcher(std::uint32_t interval_ms) : interval_(interval_ms) {}

PipeWatcher::~PipeWatcher() { Stop(); }

bool PipeWatcher::Start(PipeLists* lists) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable() || lists == nullptr) return false;
  lists_ = lists;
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
    std::lock_guard<std::mutex> lock(mutex_);
    run_ = false;
    lists_ = nullptr;
    if (thread_.get_id() != std::this_thread::get_id()) watcher = std::move(thread_);
  }
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);  // no lost wake-up
  }
  wake_.notify_all();
  if (watcher.joinable()) watcher.join();
  return true;
}

bool PipeWatcher::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.joinable();
}

void PipeWatcher::Run(PipeLists* lists) {
  std::uint64_t round = 0;
  while (Sleep()) {
    ProbeRound(lists, ++round);
    CleanUp(lists);
  }
}

bool PipeWatcher::Sleep() {
  std::unique_lock<std::mutex> lock(sleep_mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(interval_), [this] { return !run_; });
  return run_;
}

void PipeWatcher::ProbeRound(PipeLists* lists, std::uint64_t round) {
  while (run_) {
    Pipe* pipe = lists->NextToProbe(round);
    if (pipe == nullptr) return;
    // An empty frame: four zero bytes, skipped by the receiver. A lost
    // connection makes the pipe's keeper close it on this thread.
    pipe->Send(nullptr, 0);
    lists->Unpin(pipe);
  }
}

void PipeWatcher::CleanUp(PipeLists* lists) {
  for (Pipe* pipe : lists->TakeExpired(platform::TickCount(), interval_)) delete pipe;
}

}  // namespace NET
