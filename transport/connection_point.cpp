#include "transport/connection_point.h"

#include <new>
#include <utility>

namespace Transport {

ConnectionPoint::ConnectionPoint(NET::IConnectionPoint* network_connection_point)
    : network_(network_connection_point) {}

ConnectionPoint::~ConnectionPoint() = default;

bool ConnectionPoint::Start(const std::string& host, int port) {
  if (handler_.load() == nullptr || network_ == nullptr) return false;
  network_->SetSubscriber(this);
  return network_->Start(host, port);
}

bool ConnectionPoint::Stop() {
  const bool stopped = network_ == nullptr || network_->Stop();
  DeletePipes();
  return stopped;
}

void ConnectionPoint::SetHandler(IConnectionHandler* handler) { handler_.store(handler); }

void ConnectionPoint::OnConnectFailed() {
  IConnectionHandler* handler = handler_.load();
  if (handler != nullptr) handler->OnConnectFailed();
}

void ConnectionPoint::OnPipeOpened(NET::IPipe* network_pipe) {
  if (network_pipe == nullptr) return;
  Pipe* pipe = nullptr;
  try {
    auto owned = std::make_unique<Pipe>(network_pipe);
    pipe = owned.get();
    platform::MutexLock lock(&lock_);
    pipes_.push_back(std::move(owned));
    try {
      attached_.emplace(network_pipe, std::prev(pipes_.end()));
    } catch (const std::bad_alloc&) {
      owned = std::move(pipes_.back());  // freed once the lock is released
      pipes_.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    // Without memory the connection goes unannounced; the handler's own
    // timeout ends the exchange.
    return;
  }
  IConnectionHandler* handler = handler_.load();
  if (handler != nullptr) handler->OnConnected(pipe);
}

void ConnectionPoint::OnPipeClosed(NET::IPipe* network_pipe) {
  std::unique_ptr<Pipe> pipe;
  {
    platform::MutexLock lock(&lock_);
    // The first pipe, in order of opening, that wraps it.
    const auto found = attached_.lower_bound(network_pipe);
    if (found != attached_.end() && found->first == network_pipe) {
      pipe = std::move(*found->second);
      pipes_.erase(found->second);
      attached_.erase(found);
    }
  }
  if (pipe == nullptr) return;
  IConnectionHandler* handler = handler_.load();
  if (handler != nullptr) handler->OnDisconnected(pipe.get());
  // The network pipe is still valid here, so the pipe unsubscribes from it.
  pipe.reset();
}

std::size_t ConnectionPoint::PipeCountForTesting() const {
  platform::MutexLock lock(&lock_);
  return pipes_.size();
}

bool ConnectionPoint::HasLivePipe() const {
  platform::MutexLock lock(&lock_);
  for (const auto& pipe : pipes_) {
    if (pipe->IsAttached()) return true;
  }
  return false;
}

void ConnectionPoint::DetachPipes() {
  platform::MutexLock lock(&lock_);
  for (auto& pipe : pipes_) pipe->Detach();
  attached_.clear();
}

void ConnectionPoint::DeletePipes() {
  std::list<std::unique_ptr<Pipe>> pipes;
  {
    platform::MutexLock lock(&lock_);
    pipes.swap(pipes_);
    attached_.clear();
  }
  // A stopped network connection point has released every network pipe,
  // some without telling us (a client's Stop): never touch them again. Each
  // pipe waits for a Send of another thread still inside it (which the
  // closed network pipe fails at once) before it goes.
  for (auto& pipe : pipes) pipe->Detach();
}

}  // namespace Transport
