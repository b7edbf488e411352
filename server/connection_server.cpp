#include "server/connection_server.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"

namespace AdServer {

thread_local ConnectionServer::Connection* ConnectionServer::t_disconnected = nullptr;

struct ConnectionServer::Connection : public Transport::IHandler {
  enum class State {
    kWaiting,   // no request yet
    kHandling,  // the request handler works on the request
    kAnswered,  // the reply was sent; the peer should close
    kRefused,   // to be closed by the sweeper
    kClosing,   // the sweeper is closing it
    kGone,      // disconnected; released once unsubscribed and idle
  };

  Connection(ConnectionServer* owner, Transport::IPipe* pipe, NET::IPipe* network_pipe,
             std::string peer)
      : owner(owner), pipe(pipe), network_pipe(network_pipe), peer(std::move(peer)) {}

  void OnMessage(const void* data, int length) override { owner->OnMessage(this, data, length); }

  ConnectionServer* const owner;
  Transport::IPipe* const pipe;
  NET::IPipe* const network_pipe;
  const std::string peer;
  const std::uint32_t opened_at = platform::TickCount();
  // Guarded by the owner's mutex_:
  State state = State::kWaiting;
  std::string refusal;            // why, for kRefused
  std::uint32_t answered_at = 0;  // for kAnswered
  bool busy = false;              // inside OnMessage past its first check
  bool unsubscribed = false;      // no delivery can reach it any more
};

// The transport server, told which network pipe each transport pipe wraps
// and when a transport pipe is gone; it is its own connection handler.
class ConnectionServer::Point : public Transport::Server, public Transport::IConnectionHandler {
 public:
  Point(NET::IServer* network, ConnectionServer* owner) : Server(network), owner_(owner) {
    SetHandler(this);
  }

  // On the accepting thread; OnConnected runs inside it, on the same thread.
  void OnPipeOpened(NET::IPipe* network_pipe) override {
    owner_->OnOpened(network_pipe);
    opening_ = network_pipe;
    Transport::Server::OnPipeOpened(network_pipe);
    opening_ = nullptr;
  }
  void OnPipeClosed(NET::IPipe* network_pipe) override {
    t_disconnected = nullptr;
    Transport::Server::OnPipeClosed(network_pipe);
    Connection* gone = t_disconnected;
    t_disconnected = nullptr;
    if (gone != nullptr) owner_->OnUnsubscribed(gone);
  }

  void OnConnected(Transport::IPipe* pipe) override { owner_->OnConnected(pipe); }
  void OnDisconnected(Transport::IPipe* pipe) override { owner_->OnDisconnected(pipe); }
  // The network server's accepting ended on an error that does not pass.
  void OnConnectFailed() override { owner_->OnAcceptingEnded(); }

  // The network pipe being announced; read by OnConnected on the same thread.
  NET::IPipe* opening() const { return opening_; }

 private:
  ConnectionServer* const owner_;
  NET::IPipe* opening_ = nullptr;  // accepting thread only
};

ConnectionServer::ConnectionServer(const RequestHandler* handler, RequestLog* log,
                                   const ServerOptions& options)
    : handler_(handler), log_(log), options_(options), point_(new Point(&network_, this)) {}

ConnectionServer::~ConnectionServer() {
  Stop();
  network_.SetSubscriber(nullptr);
  delete point_;
}

bool ConnectionServer::Start(std::string* error) {
  if (started_) return true;
  if (!platform::SocketStartup()) {
    *error = "the socket library did not start";
    return false;
  }
  network_.SetBacklog(options_.backlog);
  network_.SetMaxFrameLength(options_.max_request_bytes);
  {
    platform::MutexLock lock(&mutex_);
    sweeping_ = true;
  }
  try {
    sweeper_ = std::thread(&ConnectionServer::Sweep, this);
  } catch (const std::system_error&) {
    platform::SocketCleanup();
    *error = "cannot start a thread";
    return false;
  }
  started_ = true;
  accepting_ended_ = false;
  if (!point_->Start("", options_.port)) {
    Stop();
    *error = "cannot start listening";
    return false;
  }
  // The accepting thread binds, or ends at once when the port is taken; only
  // the port it reports tells the two apart.
  for (int i = 0; i < 300 && port() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port() == 0) {
    Stop();
    *error = "cannot listen on port " + std::to_string(options_.port);
    return false;
  }
  return true;
}

void ConnectionServer::Stop() {
  if (!started_) return;
  started_ = false;
  {
    platform::MutexLock lock(&mutex_);
    sweeping_ = false;
    changed_.SignalAll();
  }
  if (sweeper_.joinable()) sweeper_.join();
  // Closes every connection and joins every receiving thread: a request
  // under way finishes (its reply then finds the connection closed).
  point_->Stop();
  std::list<Connection*> left;
  {
    platform::MutexLock lock(&mutex_);
    left.swap(connections_);
    open_ = 0;
  }
  for (Connection* c : left) delete c;
  platform::SocketCleanup();
}

std::size_t ConnectionServer::ConnectionCountForTesting() {
  platform::MutexLock lock(&mutex_);
  return connections_.size();
}

void ConnectionServer::OnOpened(NET::IPipe* network_pipe) {
  platform::MutexLock lock(&mutex_);
  while (closing_ == network_pipe) changed_.Wait(&mutex_);
}

void ConnectionServer::OnConnected(Transport::IPipe* pipe) {
  const std::string peer = RequestLog::PeerText(pipe->GetPeerAddress());
  Connection* c = new Connection(this, pipe, point_->opening(), peer);
  // Before the sweeper can see the record and close the pipe.
  pipe->SetHandler(c);
  platform::MutexLock lock(&mutex_);
  if (open_ >= options_.max_connections && c->state == Connection::State::kWaiting) {
    c->state = Connection::State::kRefused;
    c->refusal = "refused: too many connections";
  }
  connections_.push_back(c);
  ++open_;
}

void ConnectionServer::OnDisconnected(Transport::IPipe* pipe) {
  Connection* gone = nullptr;
  bool before_request = false;
  {
    platform::MutexLock lock(&mutex_);
    for (Connection* c : connections_) {
      if (c->pipe == pipe && c->state != Connection::State::kGone) {
        before_request = c->state == Connection::State::kWaiting;
        c->state = Connection::State::kGone;
        --open_;
        gone = c;
        break;
      }
    }
  }
  if (gone == nullptr) return;
  t_disconnected = gone;
  // Still valid: only the sweeper releases it, once OnUnsubscribed ran.
  if (before_request) log_->Write(gone->peer, -1, "", "closed by the peer before a request");
}

void ConnectionServer::OnUnsubscribed(Connection* connection) {
  platform::MutexLock lock(&mutex_);
  connection->unsubscribed = true;
}

void ConnectionServer::OnMessage(Connection* c, const void* data, int length) {
  {
    platform::MutexLock lock(&mutex_);
    if (c->state != Connection::State::kWaiting) {
      if (c->state == Connection::State::kAnswered) {
        c->state = Connection::State::kRefused;
        c->refusal = "refused: a second request on one connection";
      }
      return;
    }
    c->state = Connection::State::kHandling;
    c->busy = true;
  }
  const Outcome outcome = handler_->Handle(data, length, c->peer);
  const std::string peer = c->peer;
  Transport::IPipe* const pipe = c->pipe;
  {
    platform::MutexLock lock(&mutex_);
    c->busy = false;
    if (c->state == Connection::State::kHandling) {
      c->state = outcome.refused ? Connection::State::kRefused : Connection::State::kAnswered;
      c->answered_at = platform::TickCount();
    }
  }
  if (outcome.refused) {
    log_->Write(peer, outcome.kind, outcome.name, outcome.result);
    return;
  }
  // Nothing of the connection, neither the pipe nor its record, is touched
  // after this send: the pipe may report its connection lost inside Send and
  // be deleted there, and the record released after that. The record is not
  // released before: until this delivery returns, the transport pipe cannot
  // be unsubscribed from another thread, and only the sweeper releases it.
  const int sent = pipe->Send(outcome.reply.data(), static_cast<int>(outcome.reply.size()));
  log_->Write(peer, outcome.kind, outcome.name,
              sent < 0 ? outcome.result + ", reply not sent (connection gone)" : outcome.result);
}

void ConnectionServer::Sweep() {
  for (;;) {
    {
      platform::MutexLock lock(&mutex_);
      if (!sweeping_) return;
      changed_.WaitFor(&mutex_, std::chrono::milliseconds(options_.sweep_period_ms));
      if (!sweeping_) return;
    }
    SweepOnce();
  }
}

void ConnectionServer::SweepOnce() {
  using State = Connection::State;
  std::vector<std::pair<Connection*, std::string>> to_close;
  std::vector<Connection*> released;
  {
    platform::MutexLock lock(&mutex_);
    const std::uint32_t now = platform::TickCount();
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection* c = *it;
      if (c->state == State::kGone && c->unsubscribed && !c->busy) {
        released.push_back(c);
        it = connections_.erase(it);
        continue;
      }
      ++it;
      // The network server lists a pipe as its own only once the
      // announcement has returned; a close before that would miss it.
      if (c->busy || now - c->opened_at < options_.sweep_period_ms) continue;
      std::string why;
      if (c->state == State::kRefused) {
        why = c->refusal;  // empty when the request handler's refusal was logged
      } else if (c->state == State::kWaiting && now - c->opened_at > options_.request_timeout_ms) {
        why = "closed: no request within " + std::to_string(options_.request_timeout_ms) + " ms";
      } else if (c->state == State::kAnswered && now - c->answered_at > options_.linger_ms) {
        why = "";  // answered and done with; the peer did not close
      } else {
        continue;
      }
      c->state = State::kClosing;
      to_close.emplace_back(c, why);
    }
  }
  for (Connection* c : released) delete c;
  for (auto& entry : to_close) Close(entry.first, entry.second);
}

void ConnectionServer::Close(Connection* c, const std::string& why) {
  // Only this thread releases connections, so `c` stays valid here, and no
  // other thread has touched its network pipe since it was marked closing
  // unless the connection was lost meanwhile (then both calls below find
  // nothing).
  NET::IPipe* const network_pipe = c->network_pipe;
  if (!why.empty()) log_->Write(c->peer, -1, "", why);
  {
    platform::MutexLock lock(&mutex_);
    closing_ = network_pipe;
  }
  // The transport side first (the handler hears OnDisconnected, the
  // transport pipe goes), then the network pipe itself.
  point_->OnPipeClosed(network_pipe);
  network_.ClosePipe(network_pipe);
  platform::MutexLock lock(&mutex_);
  closing_ = nullptr;
  changed_.SignalAll();
}

}  // namespace AdServer
