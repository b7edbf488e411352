#include "net/client.h"

#include <new>

namespace NET {
namespace {

// ConnectOnce's answer when the run flag was cleared; no socket error uses it.
constexpr int kStopped = -1;

}  // namespace

Client::~Client() {
  Stop();
  std::vector<Pipe*> retired;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    retired.swap(retired_);
  }
  for (Pipe* pipe : retired) delete pipe;
}

void Client::SetSubscriber(IConnectionPointSubscriber* subscriber) {
  ConnectionPoint::SetSubscriber(subscriber);
}

bool Client::Start(const std::string& host, int port) {
  bool has_socket;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (pipe_ != nullptr && host == host_ && port == port_) return true;
    has_socket = socket_ != platform::kInvalidSocket;
  }
  if (HasWorker() || has_socket) Stop();
  // Still there: we are on the connecting thread, which cannot be replaced
  // while it runs.
  if (HasWorker()) return false;
  platform::Socket s = platform::SocketOpenTcp();
  if (s == platform::kInvalidSocket) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    socket_ = s;
    host_ = host;
    port_ = port;
  }
  run_ = true;
  const std::uint16_t port16 = static_cast<std::uint16_t>(port & 0xFFFF);
  // On failure the socket stays open and the run flag set until the next
  // Start or Stop.
  return StartWorker([this, host, port16] { Connect(host, port16); });
}

bool Client::Stop() {
  StopWorker();
  Pipe* pipe = nullptr;
  platform::Socket bare = platform::kInvalidSocket;
  std::vector<Pipe*> retired;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if ((*it)->OnReceivingThread()) {
        ++it;
      } else {
        retired.push_back(*it);
        it = retired_.erase(it);
      }
    }
    if (socket_ != platform::kInvalidSocket) {
      if (pipe_ != nullptr) {
        pipe = pipe_;  // its Close releases the socket
      } else {
        bare = socket_;
      }
      pipe_ = nullptr;
      socket_ = platform::kInvalidSocket;
    }
  }
  for (Pipe* old : retired) delete old;
  // Closed without the lock: Close joins the receiving thread, which may be
  // inside a subscriber that calls back into this client.
  if (pipe != nullptr) {
    pipe->Close();
    Discard(pipe);
  }
  if (bare != platform::kInvalidSocket) {
    platform::SocketShutdown(bare, platform::kShutdownReceive);
    platform::SocketClose(bare);
  }
  return true;
}

bool Client::ClosePipe(IPipe* pipe) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (pipe == nullptr || pipe_ == nullptr || static_cast<IPipe*>(pipe_) != pipe) return false;
  }
  return Stop();
}

bool Client::Send(const void* data, int* length) {
  if (length == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (pipe_ == nullptr) return false;
  const int asked = *length;
  // A lost connection comes back through OnPipeLost into Stop, which
  // deletes the pipe; the pipe's Send touches nothing of itself after that.
  const int sent = pipe_->Send(data, asked);
  *length = sent;
  return sent == asked;
}

void Client::OnPipeLost(IPipe* pipe) {
  ConnectionPoint::OnPipeLost(pipe);
  Stop();
}

void Client::Connect(const std::string& host, std::uint16_t port) {
  std::uint32_t address = 0;
  if (!platform::SocketResolve(host, &address)) {
    Fail();
    return;
  }
  for (;;) {
    int rc = ConnectOnce(address, port);
    if (rc == kStopped) return;  // Stop releases the socket
    if (rc == 0) {
      OpenPipe();
      return;
    }
    if (rc != platform::kErrConnectionRefused) {
      Fail();
      return;
    }
    // Refused. Loopback refuses at once, so without a pause this would spin
    // a core; and a socket whose attempt failed is not reliably usable for
    // another, so each attempt gets a fresh one.
    if (!PauseWorker(kRefusedRetryPauseMs)) return;
    if (!RenewSocket()) {
      Fail();
      return;
    }
  }
}

int Client::ConnectOnce(std::uint32_t address, std::uint16_t port) {
  if (!run_) return kStopped;
  platform::Socket s;
  {
    // Only this thread replaces the socket; Stop releases it after joining
    // this thread, so the copy stays valid.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    s = socket_;
  }
  int rc = platform::SocketConnectStart(s, address, port);
  while (rc == platform::kErrWouldBlock && run_) {
    rc = platform::SocketConnectWait(s, kConnectPollMs);
  }
  // Cleared meanwhile: the outcome (often the interrupt's own error) is not
  // reported.
  if (!run_) return kStopped;
  return rc;
}

bool Client::RenewSocket() {
  platform::Socket fresh = platform::SocketOpenTcp();
  if (fresh == platform::kInvalidSocket) return false;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  platform::SocketClose(socket_);
  socket_ = fresh;
  return true;
}

void Client::OpenPipe() {
  Pipe* made = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!run_) return;
    Pipe* pipe = new (std::nothrow) Pipe(socket_, this);
    if (pipe != nullptr && pipe->Start()) {
      pipe_ = pipe;
      made = pipe;
    } else {
      // Connected, no pipe: the socket stays with the client until the
      // next Start or Stop.
      delete pipe;
    }
  }
  if (made != nullptr) OnPipeOpened(made);
}

void Client::Fail() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    platform::SocketClose(socket_);
    socket_ = platform::kInvalidSocket;
  }
  // A Stop under way reports nothing.
  if (!run_) return;
  IConnectionPointSubscriber* s = subscriber();
  if (s != nullptr) s->OnConnectFailed();
}

void Client::Discard(Pipe* pipe) {
  if (!pipe->OnReceivingThread()) {
    delete pipe;
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  retired_.push_back(pipe);
}

}  // namespace NET
