#include "server/core/connection_server.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"

namespace AdServer {

thread_local ConnectionServer::Connection* ConnectionServer::t_disconnected = nullptr;

enum class ConnectionServer::State : int {
  kOpening,   // announced, not yet taken or refused
  kWaiting,   // no request yet
  kHandling,  // the request handler works on the request
  kAnswered,  // the reply was sent; the peer should close
  kRefused,   // to be closed by the sweeper
  kClosing,   // the sweeper is closing it
  kGone,      // disconnected; released once unsubscribed and idle
};

struct ConnectionServer::Connection : public Transport::IHandler {
  Connection(ConnectionServer* owner, Transport::IPipe* pipe, NET::IPipe* network_pipe,
             std::uint32_t address)
      : owner(owner),
        pipe(pipe),
        network_pipe(network_pipe),
        address(address),
        peer(RequestLog::PeerText(address)) {}

  void OnMessage(const void* data, int length) override { owner->OnMessage(this, data, length); }

  ConnectionServer* const owner;
  Transport::IPipe* const pipe;
  NET::IPipe* const network_pipe;
  const std::uint32_t address;  // the peer's, host byte order
  const std::string peer;       // its text
  const std::uint32_t opened_at = platform::TickCount();
  // Guarded by the owner's mutex_:
  State state = State::kOpening;                   // changed by SetState only
  std::string refusal;                             // why, for kRefused
  std::uint32_t answered_at = 0;                   // for kAnswered
  bool busy = false;                               // in OnMessage, its reply's Send included
  bool unsubscribed = false;                       // no delivery can reach it any more
  std::list<Connection*>::iterator waiting_entry;  // in waiting_, while kWaiting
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

std::size_t ServerOptions::PerPeerCap() const {
  if (max_connections_per_peer >= 0) return static_cast<std::size_t>(max_connections_per_peer);
  return max_connections / 4 > 0 ? max_connections / 4 : 1;
}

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
    by_pipe_.clear();
    waiting_.clear();
    admitted_ = 0;
    admitted_by_peer_.clear();
  }
  for (Connection* c : left) delete c;
  platform::SocketCleanup();
}

std::size_t ConnectionServer::OpenConnections() {
  platform::MutexLock lock(&mutex_);
  return by_pipe_.size();
}

std::size_t ConnectionServer::ConnectionCountForTesting() {
  platform::MutexLock lock(&mutex_);
  return connections_.size();
}

void ConnectionServer::OnOpened(NET::IPipe* network_pipe) {
  platform::MutexLock lock(&mutex_);
  while (closing_ == network_pipe) changed_.Wait(&mutex_);
}

bool ConnectionServer::Admitted(State state) {
  return state == State::kWaiting || state == State::kHandling || state == State::kAnswered;
}

void ConnectionServer::SetState(Connection* c, State state) {
  if (c->state == State::kWaiting && state != State::kWaiting) {
    waiting_.erase(c->waiting_entry);
  } else if (c->state != State::kWaiting && state == State::kWaiting) {
    // A connection enters kWaiting only as it is taken, right after its
    // record joined connections_: waiting_ keeps the order of opening.
    c->waiting_entry = waiting_.insert(waiting_.end(), c);
  }
  const bool was = Admitted(c->state);
  const bool is = Admitted(state);
  c->state = state;
  if (was == is) return;
  if (is) {
    ++admitted_;
    ++admitted_by_peer_[c->address];
    return;
  }
  --admitted_;
  auto it = admitted_by_peer_.find(c->address);
  if (--it->second == 0) admitted_by_peer_.erase(it);
}

bool ConnectionServer::MakeRoom() {
  if (waiting_.empty()) return false;
  Connection* const c = waiting_.front();
  SetState(c, State::kRefused);
  c->refusal = "closed: the oldest connection without a request, to make room";
  return true;
}

void ConnectionServer::OnConnected(Transport::IPipe* pipe) {
  Connection* c = new Connection(this, pipe, point_->opening(), pipe->GetPeerAddress());
  // Before the sweeper can see the record and close the pipe. The pipe
  // delivers nothing before this returns.
  pipe->SetHandler(c);
  platform::MutexLock lock(&mutex_);
  connections_.push_back(c);
  by_pipe_[pipe] = c;
  const std::size_t per_peer = options_.PerPeerCap();
  const auto from_peer = admitted_by_peer_.find(c->address);
  if (per_peer != 0 && from_peer != admitted_by_peer_.end() && from_peer->second >= per_peer) {
    SetState(c, State::kRefused);
    c->refusal = "refused: too many connections from this address";
  } else if (admitted_ >= options_.max_connections && !MakeRoom()) {
    SetState(c, State::kRefused);
    c->refusal = "refused: too many connections";
  } else {
    SetState(c, State::kWaiting);
  }
}

void ConnectionServer::OnDisconnected(Transport::IPipe* pipe) {
  Connection* gone = nullptr;
  bool before_request = false;
  {
    platform::MutexLock lock(&mutex_);
    const auto it = by_pipe_.find(pipe);
    if (it != by_pipe_.end()) {
      gone = it->second;
      // A record that is gone is not found again (its pipe's address may
      // come back for a new connection).
      by_pipe_.erase(it);
      before_request = gone->state == State::kWaiting;
      SetState(gone, State::kGone);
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
    if (c->state != State::kWaiting) {
      if (c->state == State::kAnswered) {
        SetState(c, State::kRefused);
        c->refusal = "refused: a second request on one connection";
      }
      return;
    }
    SetState(c, State::kHandling);
    c->busy = true;
  }
  const Outcome outcome = handler_->Handle(data, length, c->peer);
  // Once Finish has run, the sweeper may release the record.
  const std::string peer = c->peer;
  if (outcome.refused) {
    Finish(c, State::kRefused);
    log_->Write(peer, outcome.kind, outcome.name, outcome.result);
    return;
  }
  // The connection stays busy until this Send returns: a slow reader can
  // keep it inside Send for as long as it likes, and the sweeper must not
  // close the pipe under it (the linger time counts from the return). The
  // pipe itself may report its connection lost inside Send and be deleted
  // there, so nothing of it is touched afterwards; the record stays valid,
  // since the sweeper releases no busy record.
  const int sent = c->pipe->Send(outcome.reply.data(), static_cast<int>(outcome.reply.size()));
  Finish(c, State::kAnswered);
  log_->Write(peer, outcome.kind, outcome.name,
              sent < 0 ? outcome.result + ", reply not sent (connection gone)" : outcome.result);
}

void ConnectionServer::Finish(Connection* c, State state) {
  platform::MutexLock lock(&mutex_);
  c->busy = false;
  if (c->state == State::kHandling) {
    SetState(c, state);
    c->answered_at = platform::TickCount();
  }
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
    NoteAcceptWaits();
  }
}

void ConnectionServer::NoteAcceptWaits() {
  const int error = network_.AcceptWaitError();
  const std::uint32_t now = platform::TickCount();
  if (error != 0) {
    if (!accept_waiting_) {
      log_->Note("quibex-server: new connections wait: accepting fails for now (error " +
                 std::to_string(error) + ", out of descriptors or memory); retried every " +
                 std::to_string(NET::kAcceptRetryMs) + " ms");
    }
    accept_waiting_ = true;
    accept_wait_seen_at_ = now;
  } else if (accept_waiting_ && now - accept_wait_seen_at_ >= kAcceptCalmMs) {
    // An episode ends once accepts have gone well for a while, not at the
    // one accept that a closed connection's descriptor allows.
    log_->Note("quibex-server: accepting connections again");
    accept_waiting_ = false;
  }
}

void ConnectionServer::SweepOnce() {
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
      SetState(c, State::kClosing);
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
