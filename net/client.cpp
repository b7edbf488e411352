#include "net/client.h"

#include <new>
#include <optional>

namespace NET {
namespace {

// ConnectOnce's answer when the run flag was cleared; no socket error uses it.
constexpr int kStopped = -1;

}  // namespace

Client::~Client() {
  Stop();
  std::vector<ClosedPipe> closed;
  {
    platform::MutexLock lock(&lock_);
    // A Stop on a pipe's own receiving thread (a loss it found) may still be
    // closing that pipe.
    while (AnyClosing()) close_ended_.Wait(&lock_);
    closed.swap(closed_);
  }
  // Each joins its receiving thread, which may still be on its way out of
  // a Stop of this client.
  for (const ClosedPipe& entry : closed) delete entry.pipe;
}

void Client::SetSubscriber(IConnectionPointSubscriber* subscriber) {
  ConnectionPoint::SetSubscriber(subscriber);
}

bool Client::Start(const std::string& host, int port) {
  bool has_socket;
  {
    platform::MutexLock lock(&lock_);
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
    platform::MutexLock lock(&lock_);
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
  run_ = false;
  {
    platform::MutexLock lock(&lock_);
    if (lookup_ != nullptr) lookup_->Abandon();
  }
  StopWorker();
  FreeClosed();
  Pipe* pipe = nullptr;
  platform::Socket bare = platform::kInvalidSocket;
  {
    platform::MutexLock lock(&lock_);
    if (socket_ != platform::kInvalidSocket) {
      if (pipe_ != nullptr) {
        // Its Close releases the socket. Listed as closed at once, marked
        // closing, so that neither another Stop nor the destructor frees it
        // under the Close.
        pipe = pipe_;
        closed_.push_back(ClosedPipe{pipe, true});
      } else {
        bare = socket_;
      }
      pipe_ = nullptr;
      socket_ = platform::kInvalidSocket;
    }
  }
  // Closed without the lock: Close joins the receiving thread, which may be
  // inside a subscriber that calls back into this client. Freed later: a
  // transport pipe of the caller's may still be on its way into its Send.
  if (pipe != nullptr) {
    pipe->Close();
    platform::MutexLock lock(&lock_);
    for (ClosedPipe& entry : closed_) {
      if (entry.pipe == pipe) entry.closing = false;
    }
    close_ended_.SignalAll();
  }
  if (bare != platform::kInvalidSocket) {
    platform::SocketShutdown(bare, platform::kShutdownReceive);
    platform::SocketClose(bare);
  }
  return true;
}

void Client::FreeClosed() {
  std::vector<Pipe*> freed;
  {
    platform::MutexLock lock(&lock_);
    for (auto it = closed_.begin(); it != closed_.end();) {
      if (it->closing || it->pipe->OnReceivingThread()) {
        ++it;
      } else {
        freed.push_back(it->pipe);
        it = closed_.erase(it);
      }
    }
  }
  // Each waits for a Send of another thread still inside it (closed, so it
  // returns at once).
  for (Pipe* pipe : freed) delete pipe;
}

bool Client::AnyClosing() const {
  for (const ClosedPipe& entry : closed_) {
    if (entry.closing) return true;
  }
  return false;
}

bool Client::ClosePipe(IPipe* pipe) {
  {
    platform::MutexLock lock(&lock_);
    if (pipe == nullptr || pipe_ == nullptr || static_cast<IPipe*>(pipe_) != pipe) return false;
  }
  return Stop();
}

bool Client::Send(const void* data, int* length) {
  if (length == nullptr) return false;
  std::optional<Pipe::Pin> pin;
  Pipe* pipe;
  {
    platform::MutexLock lock(&lock_);
    if (pipe_ == nullptr) return false;
    pipe = pipe_;
    // Keeps the pipe from being freed by another thread's Stop; pinned under
    // the lock, while the pipe is surely alive.
    pin.emplace(pipe);
  }
  const int asked = *length;
  const int sent = pipe->Send(data, asked);
  *length = sent;
  return sent == asked;
}

void Client::OnPipeLost(IPipe* pipe) {
  ConnectionPoint::OnPipeLost(pipe);
  Stop();
}

void Client::Connect(const std::string& host, std::uint16_t port) {
  std::uint32_t address = 0;
  if (!Resolve(host, &address)) {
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

bool Client::Resolve(const std::string& host, std::uint32_t* address) {
  if (ParseDottedQuad(host, address)) return true;
  std::shared_ptr<Lookup> lookup = Lookup::Begin(host);
  if (lookup == nullptr) return false;
  {
    platform::MutexLock lock(&lock_);
    lookup_ = lookup;
  }
  // Stop abandons the lookup (or clears the run flag just before we looked):
  // the resolver's thread goes on alone.
  const Lookup::Outcome outcome = lookup->Wait(address, [this] { return run_.load(); });
  {
    platform::MutexLock lock(&lock_);
    lookup_.reset();
  }
  return outcome == Lookup::Outcome::kResolved;
}

int Client::ConnectOnce(std::uint32_t address, std::uint16_t port) {
  if (!run_) return kStopped;
  platform::Socket s;
  {
    // Only this thread replaces the socket; Stop releases it after joining
    // this thread, so the copy stays valid.
    platform::MutexLock lock(&lock_);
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
  platform::MutexLock lock(&lock_);
  platform::SocketClose(socket_);
  socket_ = fresh;
  return true;
}

void Client::OpenPipe() {
  Pipe* made = nullptr;
  std::optional<Pipe::Pin> pin;
  {
    platform::MutexLock lock(&lock_);
    if (!run_) return;
    Pipe* pipe = new (std::nothrow) Pipe(socket_, this);
    if (pipe != nullptr && pipe->Start()) {
      pipe_ = pipe;
      made = pipe;
      pin.emplace(pipe);
    } else {
      // Connected, no pipe: the socket stays with the client until the
      // next Start or Stop.
      delete pipe;
    }
  }
  if (made == nullptr) return;
  OnPipeOpened(made);
  // A subscriber that stopped and restarted the client from inside may have
  // freed the pipe on this thread; another thread frees it only after
  // joining this one.
  if (!pin->PipeGone()) made->Announced();
}

void Client::Fail() {
  {
    platform::MutexLock lock(&lock_);
    platform::SocketClose(socket_);
    socket_ = platform::kInvalidSocket;
  }
  // A Stop under way reports nothing.
  if (!run_) return;
  IConnectionPointSubscriber* s = subscriber();
  if (s != nullptr) s->OnConnectFailed();
}

}  // namespace NET
