#include "net/connection_point.h"

#include <chrono>
#include <system_error>

namespace NET {

ConnectionPoint::~ConnectionPoint() {
  std::thread worker;
  {
    platform::MutexLock lock(&thread_mutex_);
    worker = std::move(thread_);
  }
  if (worker.joinable()) worker.join();
}

void ConnectionPoint::SetSubscriber(IConnectionPointSubscriber* subscriber) {
  subscriber_ = subscriber;
}

void ConnectionPoint::OnPipeOpened(IPipe* pipe) {
  IConnectionPointSubscriber* s = subscriber_;
  if (s != nullptr) s->OnPipeOpened(pipe);
}

void ConnectionPoint::OnPipeLost(IPipe* pipe) {
  IConnectionPointSubscriber* s = subscriber_;
  if (s != nullptr) s->OnPipeClosed(pipe);
}

bool ConnectionPoint::IsBoundTo(const std::string& host, int port) {
  platform::MutexLock lock(&lock_);
  return socket_ != platform::kInvalidSocket && host == host_ && port == port_;
}

bool ConnectionPoint::StartWorker(std::function<void()> body) {
  platform::MutexLock lock(&thread_mutex_);
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ConnectionPoint::StopWorker() {
  run_ = false;
  std::thread worker;
  {
    platform::MutexLock lock(&thread_mutex_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    worker = std::move(thread_);
  }
  {
    // Taken so that a PauseWorker between its check of the flag and its
    // wait cannot miss the wake-up.
    platform::MutexLock lock(&pause_mutex_);
  }
  pause_wake_.SignalAll();
  {
    // The worker is normally blocked on the socket (connecting, accepting)
    // and would not see the flag soon: wake it rather than wait in vain.
    platform::MutexLock lock(&lock_);
    if (WorkerOwnsSocket()) platform::SocketInterrupt(socket_);
  }
  worker.join();
}

bool ConnectionPoint::HasWorker() const {
  platform::MutexLock lock(&thread_mutex_);
  return thread_.joinable();
}

bool ConnectionPoint::PauseWorker(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  platform::MutexLock lock(&pause_mutex_);
  while (run_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pause_wake_.WaitFor(&pause_mutex_, left);
  }
  return run_;
}

}  // namespace NET
