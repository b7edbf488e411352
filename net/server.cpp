#include "net/server.h"

#include <new>
#include <utility>
#include <vector>

namespace NET {

bool AcceptErrorPasses(int error) {
  switch (error) {
    case platform::kErrInterrupted:
    case platform::kErrTooManySockets:
    case platform::kErrNoBuffers:
    case platform::kErrNetworkDown:
    case platform::kErrNetworkUnreachable:
    case platform::kErrHostUnreachable:
    case platform::kErrConnectionAborted:
    case platform::kErrConnectionReset:
    case platform::kErrTimedOut:
      return true;
    default:
      return false;
  }
}

Server::Server(std::uint32_t watch_interval_ms) : watcher_(watch_interval_ms) {}

Server::~Server() {
  // Stop first: closing the pipes wakes a probe blocked on a peer that does
  // not read, so the watcher can then end at once.
  Stop();
  watcher_.Stop();
  // Pipes that Stop had to leave (it ran on their own receiving thread, or
  // inside an announcement or a probe).
  DeletePipes(lists_.TakeForDeletion({}));
}

void Server::SetSubscriber(IConnectionPointSubscriber* subscriber) {
  ConnectionPoint::SetSubscriber(subscriber);
}

bool Server::Start(const std::string& /*host*/, int port) {
  bool has_socket;
  {
    platform::MutexLock lock(&lock_);
    has_socket = socket_ != platform::kInvalidSocket;
  }
  if (HasWorker() || has_socket) Stop();
  if (HasWorker()) return false;  // called on the accepting thread
  platform::Socket s = platform::SocketOpenTcp();
  if (s == platform::kInvalidSocket) return false;
  {
    platform::MutexLock lock(&lock_);
    socket_ = s;
    port_ = port;
  }
  run_ = true;
  accept_error_ = 0;
  const std::uint16_t port16 = static_cast<std::uint16_t>(port & 0xFFFF);
  const int backlog = backlog_;
  if (!StartWorker([this, s, port16, backlog] { Accept(s, port16, backlog); })) return false;
  // A server has one watcher thread, kept across Stop and Start.
  if (!watcher_.IsRunning()) return watcher_.Start(&lists_);
  return true;
}

bool Server::Stop() {
  StopWorker();
  // From here on no pipe is added: the accepting thread has ended.
  std::vector<Pipe*> live = lists_.TakeLive();
  IConnectionPointSubscriber* s = subscriber();
  for (Pipe* pipe : live) {
    // Closed before the subscriber hears of it: the close wakes a Send of
    // another thread blocked on a stalled peer, which the subscriber's
    // clean-up may wait for. The pipe is still a valid object in the call.
    pipe->Close();
    if (s != nullptr) s->OnPipeClosed(pipe);
  }
  DeletePipes(lists_.TakeForDeletion(live));
  CloseListening();
  // No connection is left to need them.
  threads_.ReleaseParked();
  return true;
}

bool Server::ClosePipe(IPipe* pipe) {
  if (pipe == nullptr) return false;
  Pipe* closing = lists_.BeginClose(pipe);
  if (closing != nullptr) {
    closing->Close();
    lists_.EndClose(closing);
    // Deleted at once by the watcher: a closed connection holds no
    // descriptor, thread or buffer past this.
    watcher_.CleanUpSoon();
  }
  return true;
}

bool Server::SetBacklog(int backlog) {
  platform::MutexLock lock(&lock_);
  if (run_ || socket_ != platform::kInvalidSocket) return false;
  backlog_ = backlog;
  return true;
}

void Server::OnPipeLost(IPipe* pipe) {
  ConnectionPoint::OnPipeLost(pipe);
  ClosePipe(pipe);
}

void Server::Accept(platform::Socket listening, std::uint16_t port, int backlog) {
  accepting_ = true;
  int error = platform::SocketBindAny(listening, port);
  if (error == 0) error = platform::SocketListen(listening, backlog);
  if (error != 0) {
    EndAccepting(error);
  } else {
    listening_port_ = platform::SocketLocalPort(listening);
    AcceptLoop(listening);
  }
  accepting_ = false;
}

void Server::AcceptLoop(platform::Socket listening) {
  while (run_) {
    int error = 0;
    platform::Socket accepted = calls_.accept(listening, &error);
    if (accepted == platform::kInvalidSocket) {
      if (!run_) return;  // Stop woke the accept
      if (!AcceptErrorPasses(error)) {
        EndAccepting(error);
        return;
      }
      // The pending connection stays queued; give the system a moment
      // rather than spin on the same error.
      accept_wait_error_ = error;
      PauseWorker(kAcceptRetryMs);
      continue;
    }
    accept_wait_error_ = 0;
    if (!calls_.set_no_delay(accepted)) {
      // That connection alone is given up (its peer may have reset it).
      platform::SocketClose(accepted);
      continue;
    }
    if (!run_) {
      platform::SocketClose(accepted);
      return;
    }
    AddPipe(accepted);
  }
}

void Server::AddPipe(platform::Socket accepted) {
  Pipe* pipe = nullptr;
  {
    platform::MutexLock lock(&lock_);
    pipe = new (std::nothrow) Pipe(accepted, this, max_frame_length_, &threads_);
    if (pipe == nullptr || !pipe->Start()) {
      delete pipe;
      platform::SocketClose(accepted);
      return;
    }
  }
  // Listed before it is announced, so that a Stop from inside the
  // announcement finds it and tells the subscriber; pinned, so that such a
  // Stop leaves its deletion to later; not probed until announced.
  lists_.AddAnnouncing(pipe);
  OnPipeOpened(pipe);
  // The subscriber is in place: the pipe may now receive (on a pipe that
  // was closed meanwhile this changes nothing).
  pipe->Announced();
  lists_.Announced(pipe);
}

void Server::CloseListening() {
  platform::MutexLock lock(&lock_);
  listening_port_ = 0;
  if (socket_ == platform::kInvalidSocket) return;
  platform::SocketShutdown(socket_, platform::kShutdownReceive);
  platform::SocketClose(socket_);
  socket_ = platform::kInvalidSocket;
}

void Server::EndAccepting(int error) {
  CloseListening();
  if (!run_) return;
  accept_error_ = error == 0 ? platform::kErrOther : error;
  IConnectionPointSubscriber* s = subscriber();
  if (s != nullptr) s->OnConnectFailed();
}

void Server::DeletePipes(const std::vector<Pipe*>& pipes) {
  for (Pipe* pipe : pipes) {
    if (pipe->OnReceivingThread()) {
      // Stop was called from inside this pipe's subscriber: the pipe cannot
      // be deleted under its own thread. The watcher or the destructor
      // deletes it later.
      lists_.AddClosed(pipe);
      watcher_.CleanUpSoon();
    } else {
      delete pipe;
    }
  }
}

}  // namespace NET
