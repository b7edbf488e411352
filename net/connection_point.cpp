#include "net/connection_point.h"

#include <chrono>
#include <system_error>

namespace NET {

ConnectionPoint::~ConnectionPoint() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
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
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return socket_ != platform::kInvalidSocket && host == host_ && port == port_;
}

bool ConnectionPoint::StartWorker(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(thread_mutex_);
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
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    worker = std::move(thread_);
  }
  {
    // Taken so that a PauseWorker between its check of the flag and its
    // wait cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(pause_mutex_);
  }
  pause_wake_.notify_all();
  {
    // The worker is normally blocked on the socket (connecting, accepting)
    // and would not see the flag soon: wake it rather than wait in vain.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    platform::SocketInterrupt(socket_);
  }
  worker.join();
}

bool ConnectionPoint::HasWorker() const {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  return thread_.joinable();
}

bool ConnectionPoint::PauseWorker(int ms) {
  std::unique_lock<std::mutex> lock(pause_mutex_);
  pause_wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !run_; });
  return run_;
}

}  // namespace NET
