#include "server/core/ad_port.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <uv.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "cipher/passphrase_cipher.h"
#include "net/server.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "server/core/frame_assembler.h"
#include "server/core/proxy_header.h"
#include "server/core/reply_frame.h"

namespace AdServer {
namespace {

// The worker threads: enough that reports arriving together share a
// commit, few enough to leave the processors to the loops.
constexpr int kWorkerThreads = 4;
// Connections taken per wake of the listening socket, so that a flood of
// connections does not hold up the loop's own connections.
constexpr int kAcceptsPerWake = 64;
// How long a loop leaves the listening socket to the loop accepting now.
constexpr std::uint64_t kAcceptBackOffMs = 1;
constexpr std::size_t kReadBuffer = std::size_t{64} * 1024;
// Near the memory budget, connections whose partial request holds more than
// this are no longer read first; smaller ones (every honest request) go on
// up to the budget itself.
constexpr std::size_t kSmallRequest = std::size_t{64} * 1024;
// Near the budget, a new connection's first read: enough for any request but
// a report with large client data.
constexpr std::size_t kFirstReadOverBudget = std::size_t{4} * 1024;
// A loop holds a few descriptors of its own (its poll set, its wake-up and
// signal pipes): the loops take at most a quarter of what the process may
// open, so that a low limit leaves descriptors for the connections.
constexpr rlim_t kDescriptorsPerLoop = 16;

int LoopCount(const ServerOptions& options) {
  int count = options.LoopThreads();
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const rlim_t most =
        limit.rlim_cur / kDescriptorsPerLoop > 0 ? limit.rlim_cur / kDescriptorsPerLoop : 1;
    if (static_cast<rlim_t>(count) > most) count = static_cast<int>(most);
  }
  return count;
}

const char kNotSent[] = ", reply not sent (connection gone)";

}  // namespace

enum class AdPort::Phase : int {
  kWaiting,   // no request yet
  kHandling,  // the request handler (or the committer) works on the request
  kWriting,   // the reply is in the write queue
  kAnswered,  // the reply was written; the peer should close
  kClosing,   // its handle is being closed; released by the close callback
};

// A connection just accepted: its record, socket and admission.
struct AdPort::Accepted {
  Connection* connection = nullptr;  // none: given up at once
  int fd = -1;
  std::string refusal;     // empty: admitted
  std::uint64_t room = 0;  // the connection to close to make room, if any
  int room_loop = 0;
};

// What one thread hands a loop.
struct AdPort::Posted {
  enum class Kind { kMakeRoom, kDone, kStop };
  Kind kind = Kind::kStop;
  std::uint64_t id = 0;  // kMakeRoom, kDone: the connection
  std::string peer;      // kDone: for the log when the connection is gone
  Outcome outcome;       // kDone
};

// A reply under way: allocated as it is queued and freed once it went, so
// that a connection waiting for its request does not carry it.
struct AdPort::Reply {
  uv_write_t write;
  std::shared_ptr<const std::string> frame;  // in the write queue
  bool own = false;                          // `frame` is not shared with other replies
  std::int32_t kind = 0;                     // the reply's log line, written once it went
  std::string name;
  std::string result;
  std::uint32_t progress_at = 0;  // the write queue last shrank
  std::size_t queued = 0;         // the write queue's size then
};

struct AdPort::Connection {
  Connection(Loop* loop, std::uint64_t id, std::uint32_t address, std::uint32_t max_request)
      : loop(loop),
        id(id),
        address(address),
        peer(RequestLog::PeerText(address)),
        frames(max_request) {}

  uv_tcp_t tcp;
  Loop* const loop;
  const std::uint64_t id;
  // The peer's address (host byte order) and its text: the socket's, and
  // the client's once a PROXY header gave it (the loop's thread only, then).
  std::uint32_t address;
  std::string peer;
  // The loop's thread only: a PROXY header is still to come, and is read
  // into `proxy`; whether the first bytes were looked at for one that is
  // not expected.
  bool proxy_pending = false;
  std::unique_ptr<ProxyHeader> proxy;
  bool first_read = true;
  const std::uint32_t opened_at = platform::TickCount();
  // The loop's thread only:
  Phase phase = Phase::kWaiting;
  FrameAssembler frames;
  bool second_request = false;    // a further frame came while the first was handled
  bool peer_ended = false;        // the peer shut its side after the request
  std::unique_ptr<Reply> reply;   // while a reply is in the write queue
  std::uint32_t answered_at = 0;  // the reply written
  std::size_t charged = 0;        // bytes counted against the budget: its request, its own reply
  bool paused = false;            // not read until the budget frees up
  std::list<Connection*>* timed_list = nullptr;  // the loop's list of its time limit
  std::list<Connection*>::iterator timed_entry;
  // Guarded by the owner's mutex_:
  bool admitted = false;      // counted against the caps
  bool peer_counted = false;  // counted against its address's cap
  bool in_waiting = false;    // in the owner's waiting_
  std::list<Connection*>::iterator waiting_entry;
};

struct AdPort::Loop {
  AdPort* owner = nullptr;
  int index = 0;
  uv_loop_t uv;
  uv_async_t wake;
  uv_timer_t tick;
  uv_poll_t listen;
  uv_timer_t accept_retry;
  std::thread thread;
  platform::Mutex inbox_mutex;
  std::vector<Posted> inbox GUARDED_BY(inbox_mutex);
  bool ended GUARDED_BY(inbox_mutex) = false;  // takes nothing more
  // The loop's thread only:
  bool stopping = false;
  std::unordered_map<std::uint64_t, Connection*> connections;
  // Ordered by the start of their time limit: a request, the linger, a reply.
  std::list<Connection*> waiting;
  std::list<Connection*> answered;
  std::list<Connection*> sending;
  std::unordered_set<Connection*> paused;
  std::uint32_t last_tick = platform::TickCount();
  std::uint32_t ticks = 0;
  std::atomic<std::uint32_t> heartbeat{platform::TickCount()};  // last_tick, for any thread
  char buffer[kReadBuffer];  // every read of the loop lands here first
};

namespace {

AdPort::Loop* LoopOf(void* handle) {
  return static_cast<AdPort::Loop*>(static_cast<uv_handle_t*>(handle)->data);
}

AdPort::Connection* ConnectionOf(void* handle) {
  return static_cast<AdPort::Connection*>(static_cast<uv_handle_t*>(handle)->data);
}

uv_handle_t* HandleOf(void* handle) { return static_cast<uv_handle_t*>(handle); }

void MoveTo(AdPort::Connection* c, std::list<AdPort::Connection*>* list) {
  if (c->timed_list != nullptr) c->timed_list->erase(c->timed_entry);
  c->timed_list = list;
  if (list != nullptr) c->timed_entry = list->insert(list->end(), c);
}

uv_stream_t* StreamOf(AdPort::Connection* c) { return reinterpret_cast<uv_stream_t*>(&c->tcp); }

void OnWake(uv_async_t* h) { LoopOf(h)->owner->TakePosted(LoopOf(h)); }
void OnTick(uv_timer_t* h) { LoopOf(h)->owner->Tick(LoopOf(h)); }
void OnListenReadable(uv_poll_t* h, int, int) { LoopOf(h)->owner->OnAcceptable(LoopOf(h)); }
void OnAcceptRetry(uv_timer_t* h) {
  uv_poll_start(&LoopOf(h)->listen, UV_READABLE, OnListenReadable);
}

void OnAlloc(uv_handle_t* h, std::size_t, uv_buf_t* buf) {
  // Every read of a loop lands in its one buffer and is taken at once. A
  // connection to be paused for the budget gets no buffer: libuv then
  // reports UV_ENOBUFS without reading.
  AdPort::Connection* c = ConnectionOf(h);
  AdPort::Loop* loop = c->loop;
  buf->len = loop->owner->ReadSize(c);
  buf->base = buf->len == 0 ? nullptr : loop->buffer;
}

void OnReadable(uv_stream_t* h, ssize_t nread, const uv_buf_t*) {
  AdPort::Connection* c = ConnectionOf(h);
  c->loop->owner->OnRead(c, static_cast<long>(nread));
}

void OnWriteDone(uv_write_t* w, int status) {
  AdPort::Connection* c = static_cast<AdPort::Connection*>(w->data);
  c->loop->owner->OnWritten(c, status);
}

void OnHandleClosed(uv_handle_t* h) {
  AdPort::Connection* c = ConnectionOf(h);
  c->loop->owner->Released(c);
}

}  // namespace

AdPort::AdPort(const RequestHandler* handler, RequestLog* log, const ServerOptions& options,
               const BannerCache* banners)
    : handler_(handler),
      log_(log),
      options_(options),
      banners_(banners),
      workers_(handler, kWorkerThreads) {}

AdPort::~AdPort() { Stop(); }

bool AdPort::Start(std::string* error) {
  if (started_) return true;
  if (!platform::SocketStartup()) {
    *error = "the socket library did not start";
    return false;
  }
  listening_ = Listen(static_cast<std::uint16_t>(options_.port & 0xFFFF));
  if (listening_ < 0) {
    platform::SocketCleanup();
    *error = "cannot listen on port " + std::to_string(options_.port);
    return false;
  }
  port_ = platform::SocketLocalPort(static_cast<platform::Socket>(listening_));
  started_ = true;
  accepting_ended_ = false;
  accept_error_ = 0;
  const int count = LoopCount(options_);
  for (int i = 0; i < count; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->owner = this;
    loop->index = i;
    if (uv_loop_init(&loop->uv) != 0) {
      Stop();
      *error = "cannot start an event loop";
      return false;
    }
    loop->wake.data = loop->tick.data = loop->listen.data = loop->accept_retry.data = loop.get();
    uv_async_init(&loop->uv, &loop->wake, OnWake);
    uv_timer_init(&loop->uv, &loop->tick);
    uv_timer_start(&loop->tick, OnTick, options_.sweep_period_ms, options_.sweep_period_ms);
    // Every loop watches the one listening socket and accepts for itself:
    // no connection is handed between threads. (A socket per loop with
    // SO_REUSEPORT would wake one loop per connection, but costs a
    // descriptor per loop and lets another process of the same user take
    // the port too.)
    uv_poll_init_socket(&loop->uv, &loop->listen, listening_);
    uv_poll_start(&loop->listen, UV_READABLE, OnListenReadable);
    uv_timer_init(&loop->uv, &loop->accept_retry);
    loops_.push_back(std::move(loop));
  }
  if (!workers_.Start()) {
    Stop();
    *error = "cannot start a thread";
    return false;
  }
  try {
    for (auto& loop : loops_) {
      Loop* l = loop.get();
      l->thread = std::thread([l] { uv_run(&l->uv, UV_RUN_DEFAULT); });
    }
  } catch (const std::system_error&) {
    Stop();
    *error = "cannot start a thread";
    return false;
  }
  running_ = true;
  return true;
}

std::uint32_t AdPort::HeartbeatAgeMs() const {
  if (!running_) return 0;
  const std::uint32_t now = platform::TickCount();
  std::uint32_t oldest = 0;
  for (const auto& loop : loops_) {
    // A tick after `now` was read is no age.
    const auto age = static_cast<std::int32_t>(now - loop->heartbeat.load());
    oldest = std::max(oldest, static_cast<std::uint32_t>(std::max(age, 0)));
  }
  return oldest;
}

void AdPort::Stop() {
  if (!started_) return;
  started_ = false;
  running_ = false;
  for (auto& loop : loops_) {
    Posted stop;
    Post(loop.get(), &stop);
  }
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) {
      loop->thread.join();
    } else {
      uv_run(&loop->uv, UV_RUN_DEFAULT);  // its thread never started: ends it here
    }
  }
  // Reports under way are committed; their replies find the loops ended.
  workers_.Stop();
  for (auto& loop : loops_) uv_loop_close(&loop->uv);
  loops_.clear();
  platform::SocketClose(static_cast<platform::Socket>(listening_));
  listening_ = -1;
  port_ = 0;
  {
    platform::MutexLock lock(&mutex_);
    waiting_.clear();
    admitted_ = 0;
    admitted_by_peer_.clear();
  }
  platform::SocketCleanup();
}

bool AdPort::Post(Loop* loop, Posted* posted) {
  platform::MutexLock lock(&loop->inbox_mutex);
  if (loop->ended) return false;
  loop->inbox.push_back(std::move(*posted));
  // Under the lock: the loop closes its wake handle only after it set `ended`.
  uv_async_send(&loop->wake);
  return true;
}

void AdPort::TakePosted(Loop* loop) {
  std::vector<Posted> posted;
  {
    platform::MutexLock lock(&loop->inbox_mutex);
    posted.swap(loop->inbox);
  }
  for (Posted& p : posted) {
    switch (p.kind) {
      case Posted::Kind::kMakeRoom: {
        const auto it = loop->connections.find(p.id);
        if (it != loop->connections.end()) {
          Close(it->second, "closed: the oldest connection without a request, to make room");
        }
        break;
      }
      case Posted::Kind::kDone: {
        const auto it = loop->connections.find(p.id);
        if (it != loop->connections.end()) {
          Deliver(it->second, std::move(p.outcome));
        } else {
          log_->Write(p.peer, p.outcome.kind, p.outcome.name,
                      p.outcome.refused ? p.outcome.result : p.outcome.result + kNotSent);
        }
        break;
      }
      case Posted::Kind::kStop:
        StopLoop(loop);
        break;
    }
  }
}

void AdPort::StopLoop(Loop* loop) {
  if (loop->stopping) return;
  loop->stopping = true;
  std::vector<Connection*> open;
  for (const auto& entry : loop->connections) open.push_back(entry.second);
  for (Connection* c : open) Close(c, "");
  uv_close(HandleOf(&loop->tick), nullptr);
  uv_close(HandleOf(&loop->listen), nullptr);
  uv_close(HandleOf(&loop->accept_retry), nullptr);
  std::vector<Posted> left;
  {
    platform::MutexLock lock(&loop->inbox_mutex);
    loop->ended = true;
    left.swap(loop->inbox);
  }
  uv_close(HandleOf(&loop->wake), nullptr);
  // What came after the stop: replies never sent.
  for (Posted& p : left) {
    if (p.kind == Posted::Kind::kDone) {
      log_->Write(p.peer, p.outcome.kind, p.outcome.name,
                  p.outcome.refused ? p.outcome.result : p.outcome.result + kNotSent);
    }
  }
}

void AdPort::OnAcceptable(Loop* loop) {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    int error = 0;
    bool accepted = false;
    Accepted a;
    // Accepting and admitting under one lock: with every loop accepting,
    // connections are still admitted in the order the system queued them,
    // so that the first ones of a peer at its cap are the ones taken. Every
    // loop is woken by a new connection; while one is accepting, the others
    // leave the queue to it for kAcceptBackOffMs and go back to their own
    // connections, rather than wait for the lock or be woken again and again
    // by the socket (polled level-triggered) while it works through the
    // queue.
    if (!accept_mutex_.TryLock()) {
      uv_poll_stop(&loop->listen);
      uv_timer_start(&loop->accept_retry, OnAcceptRetry, kAcceptBackOffMs, 0);
      return;
    }
    std::uint32_t address = 0;
    const platform::Socket s =
        platform::SocketAcceptFrom(static_cast<platform::Socket>(listening_), &error, &address);
    accepted = s != platform::kInvalidSocket;
    if (accepted) a = Take(loop, static_cast<int>(s), address);
    accept_mutex_.Unlock();
    if (accepted) {
      if (a.connection != nullptr) Place(loop, &a);
      continue;
    }
    if (error == platform::kErrWouldBlock) return;
    uv_poll_stop(&loop->listen);
    if (!NET::AcceptErrorPasses(error)) {
      accept_error_ = error == 0 ? platform::kErrOther : error;
      accepting_ended_ = true;
      return;
    }
    // The pending connection stays queued; give the system a moment rather
    // than spin on the same error.
    accept_wait_error_ = error;
    uv_timer_start(&loop->accept_retry, OnAcceptRetry, NET::kAcceptRetryMs, 0);
    return;
  }
}

int AdPort::Listen(std::uint16_t port) const {
  const platform::Socket s = platform::SocketOpenTcp();
  const int fd = static_cast<int>(s);
  // Accepted sockets take Nagle's algorithm off from the listening one:
  // one option set here, not one per connection.
  if (s == platform::kInvalidSocket || platform::SocketBindAny(s, port) != 0 ||
      !platform::SocketSetNoDelay(s) || platform::SocketListen(s, options_.backlog) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    platform::SocketClose(s);
    return -1;
  }
  return fd;
}

AdPort::Accepted AdPort::Take(Loop* loop, int fd, std::uint32_t address) {
  Accepted a;
  a.connection = new Connection(loop, next_id_++, address, options_.max_request_bytes);
  a.fd = fd;
  // The per-peer cap of a proxied connection applies once its header gave
  // the client's address.
  a.connection->proxy_pending = options_.ExpectsProxyHeader(address);
  if (a.connection->proxy_pending) a.connection->proxy = std::make_unique<ProxyHeader>();
  ++records_;
  ++open_;
  a.refusal = Admit(a.connection, &a.room, &a.room_loop);
  return a;
}

void AdPort::Place(Loop* loop, Accepted* a) {
  // Outside the accept lock, which the other loops may be waiting for.
  if (a->room != 0) PostMakeRoom(a->room_loop, a->room);
  if (a->refusal.empty()) {
    Open(loop, a->connection, a->fd);
    return;
  }
  if (!a->refusal.empty()) log_->Write(a->connection->peer, -1, "", a->refusal);
  Unadmit(a->connection);
  platform::SocketClose(static_cast<platform::Socket>(a->fd));
  delete a->connection;
  --records_;
  --open_;
}

std::string AdPort::Admit(Connection* c, std::uint64_t* room, int* room_loop) {
  platform::MutexLock lock(&mutex_);
  if (!c->proxy_pending && !PeerHasRoomLocked(c->address)) {
    return "refused: too many connections from this address";
  }
  if (admitted_ >= options_.max_connections) {
    if (waiting_.empty()) return "refused: too many connections";
    Connection* oldest = waiting_.front();
    *room = oldest->id;
    *room_loop = oldest->loop->index;
    UnadmitLocked(oldest);
  }
  c->admitted = true;
  ++admitted_;
  if (!c->proxy_pending) {
    c->peer_counted = true;
    ++admitted_by_peer_[c->address];
  }
  c->in_waiting = true;
  c->waiting_entry = waiting_.insert(waiting_.end(), c);
  return "";
}

bool AdPort::PeerHasRoomLocked(std::uint32_t address) const {
  const std::size_t per_peer = options_.PerPeerCap();
  const auto from_peer = admitted_by_peer_.find(address);
  return per_peer == 0 || from_peer == admitted_by_peer_.end() || from_peer->second < per_peer;
}

bool AdPort::AdmitPeer(Connection* c, std::uint32_t address) {
  platform::MutexLock lock(&mutex_);
  if (!c->admitted) return true;  // chosen to make room: its close is on the way
  if (!PeerHasRoomLocked(address)) return false;
  c->address = address;
  c->peer_counted = true;
  ++admitted_by_peer_[address];
  return true;
}

bool AdPort::Unadmit(Connection* c) {
  platform::MutexLock lock(&mutex_);
  return UnadmitLocked(c);
}

bool AdPort::UnadmitLocked(Connection* c) {
  const bool was_waiting = c->in_waiting;
  if (c->in_waiting) {
    waiting_.erase(c->waiting_entry);
    c->in_waiting = false;
  }
  if (c->admitted) {
    c->admitted = false;
    --admitted_;
  }
  if (c->peer_counted) {
    c->peer_counted = false;
    const auto it = admitted_by_peer_.find(c->address);
    if (--it->second == 0) admitted_by_peer_.erase(it);
  }
  return was_waiting;
}

void AdPort::PostMakeRoom(int loop, std::uint64_t id) {
  Posted room;
  room.kind = Posted::Kind::kMakeRoom;
  room.id = id;
  Post(loops_[static_cast<std::size_t>(loop)].get(), &room);
}

void AdPort::Open(Loop* loop, Connection* c, int fd) {
  uv_tcp_init(&loop->uv, &c->tcp);
  c->tcp.data = c;
  loop->connections[c->id] = c;
  if (loop->stopping || uv_tcp_open(&c->tcp, fd) != 0) {
    platform::SocketClose(static_cast<platform::Socket>(fd));
    Close(c, "");
    return;
  }
  MoveTo(c, &loop->waiting);
  uv_read_start(StreamOf(c), OnAlloc, OnReadable);
}

void AdPort::OnRead(Connection* c, long nread) {
  if (nread == 0 || c->phase == Phase::kClosing) return;
  if (nread == UV_ENOBUFS) {
    Pause(c);
    return;
  }
  const char* data = c->loop->buffer;
  std::size_t size = nread > 0 ? static_cast<std::size_t>(nread) : 0;
  if (!ReadProxyHeader(c, &data, &size)) return;
  while (size > 0 && c->phase != Phase::kClosing) {
    const FrameAssembler::Result result = c->frames.Feed(&data, &size);
    if (result == FrameAssembler::Result::kNeedMore) break;
    if (result == FrameAssembler::Result::kTooLong) {
      nread = -1;  // given up like a lost connection
      break;
    }
    OnFrame(c);
  }
  if (c->phase == Phase::kClosing) return;
  Charge(c);
  if (nread >= 0) return;
  if (nread == UV_EOF && (c->phase == Phase::kHandling || c->phase == Phase::kWriting)) {
    // The peer shut its side after its request: the reply still goes (libuv
    // has stopped reading), and the connection closes once it went.
    c->peer_ended = true;
    return;
  }
  // The peer closed or reset, or broke the protocol.
  Close(c, Unadmit(c) ? "closed by the peer before a request" : "");
}

bool AdPort::ReadProxyHeader(Connection* c, const char** data, std::size_t* size) {
  if (!c->proxy_pending) {
    // Four bytes of the signature are a frame length above any limit: never
    // a request.
    if (c->first_read && *size >= 4 && ProxyHeader::LooksLikeOne(*data, *size)) {
      Close(c, options_.proxy_protocol
                   ? "refused: a PROXY header from an address not in --proxy-protocol-from"
                   : "refused: a PROXY header on a port that expects none");
      return false;
    }
    c->first_read = c->first_read && *size == 0;
    return true;
  }
  if (*size == 0) return true;  // the peer closed or reset: handled as any other
  c->first_read = false;
  switch (c->proxy->Feed(data, size)) {
    case ProxyHeader::Result::kNeedMore:
      return true;
    case ProxyHeader::Result::kBad:
      Close(c, "refused: no valid PROXY header from the load balancer");
      return false;
    case ProxyHeader::Result::kDone:
      break;
  }
  c->proxy_pending = false;
  // LOCAL (the balancer's own check) and families other than IPv4 keep the
  // socket's address.
  const std::uint32_t address = c->proxy->has_address() ? c->proxy->address() : c->address;
  c->proxy.reset();
  const std::string peer = RequestLog::PeerText(address);
  if (!AdmitPeer(c, address)) {
    c->peer = peer;
    Close(c, "refused: too many connections from this address");
    return false;
  }
  c->peer = peer;
  return true;
}

void AdPort::OnFrame(Connection* c) {
  switch (c->phase) {
    case Phase::kAnswered:
      Close(c, "refused: a second request on one connection");
      return;
    case Phase::kHandling:
    case Phase::kWriting:
      c->second_request = true;
      return;
    case Phase::kWaiting:
      break;
    case Phase::kClosing:
      return;
  }
  {
    platform::MutexLock lock(&mutex_);
    // Chosen to make room meanwhile: its close is on the way.
    if (!c->in_waiting) return;
    waiting_.erase(c->waiting_entry);
    c->in_waiting = false;
  }
  // Reading goes on while the request is handled and its reply written (a
  // further frame is a second request, a close is seen at once); stopping
  // and starting it would cost two changes of the loop's poll set a
  // request. The memory budget bounds what is read meanwhile (ReadSize).
  c->phase = Phase::kHandling;
  MoveTo(c, nullptr);
  std::vector<char>& body = c->frames.body();
  const int length = static_cast<int>(body.size());
  // Decrypted where it lies: the body is this connection's alone.
  if (!Transport::DecryptInto(body.data(), length, body.data())) {
    Close(c, "");
    return;
  }
  ADE::Message request(body.data(), length);
  Outcome outcome;
  const bool at_once = handler_->HandleAtOnce(request, body.data(), length, c->peer, &outcome);
  std::string bytes;
  if (!at_once) bytes.assign(body.data(), static_cast<std::size_t>(length));
  c->frames.Release();
  Charge(c);
  if (at_once) {
    Deliver(c, std::move(outcome));
    return;
  }
  {
    const int loop = c->loop->index;
    const std::uint64_t id = c->id;
    const std::string peer = c->peer;
    workers_.Submit(
        std::move(request), std::move(bytes), c->peer, [this, loop, id, peer](Outcome outcome) {
          Posted done;
          done.kind = Posted::Kind::kDone;
          done.id = id;
          done.peer = peer;
          done.outcome = std::move(outcome);
          Loop* l = loops_[static_cast<std::size_t>(loop)].get();
          if (!Post(l, &done)) {
            log_->Write(
                peer, done.outcome.kind, done.outcome.name,
                done.outcome.refused ? done.outcome.result : done.outcome.result + kNotSent);
          }
        });
  }
}

void AdPort::Deliver(Connection* c, Outcome outcome) {
  if (outcome.refused) {
    log_->Write(c->peer, outcome.kind, outcome.name, outcome.result);
    Close(c, "");
    return;
  }
  if (c->phase == Phase::kClosing) {
    log_->Write(c->peer, outcome.kind, outcome.name, outcome.result + kNotSent);
    return;
  }
  std::shared_ptr<const std::string> frame = std::move(outcome.frame);
  if (frame == nullptr) frame = ReplyFrame(outcome.reply);
  if (frame == nullptr) {
    log_->Write(c->peer, outcome.kind, outcome.name, outcome.result + kNotSent);
    Close(c, "");
    return;
  }
  c->phase = Phase::kWriting;
  uv_buf_t buffer =
      uv_buf_init(const_cast<char*>(frame->data()), static_cast<unsigned>(frame->size()));
  // Most replies fit in the socket's buffer: written here, they need no
  // write request, no callback and no change of the poll set.
  const int wrote = uv_try_write(StreamOf(c), &buffer, 1);
  if (wrote >= 0 && static_cast<std::size_t>(wrote) == frame->size()) {
    Answered(c, outcome.kind, outcome.name, outcome.result);
    return;
  }
  if (wrote < 0 && wrote != UV_EAGAIN) {
    log_->Write(c->peer, outcome.kind, outcome.name, outcome.result + kNotSent);
    Close(c, "");
    return;
  }
  // The rest goes through the write queue.
  const std::size_t sent = wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  auto reply = std::make_unique<Reply>();
  reply->kind = outcome.kind;
  reply->name = std::move(outcome.name);
  reply->result = std::move(outcome.result);
  // Only this reply holds it: a frame of its own, not a kept banner's.
  reply->own = frame.use_count() == 1;
  reply->frame = frame;
  reply->write.data = c;
  c->reply = std::move(reply);
  Charge(c);
  buffer = uv_buf_init(const_cast<char*>(frame->data() + sent),
                       static_cast<unsigned>(frame->size() - sent));
  const int status = uv_write(&c->reply->write, StreamOf(c), &buffer, 1, OnWriteDone);
  if (status != 0) {
    // Not queued: nothing of libuv's refers to it.
    const std::unique_ptr<Reply> failed = std::move(c->reply);
    log_->Write(c->peer, failed->kind, failed->name, failed->result + kNotSent);
    Close(c, "");
    return;
  }
  c->reply->progress_at = platform::TickCount();
  c->reply->queued = uv_stream_get_write_queue_size(StreamOf(c));
  MoveTo(c, &c->loop->sending);
}

void AdPort::OnWritten(Connection* c, int status) {
  // libuv is done with the request: it may go (also when the connection is
  // closing and the write was cancelled).
  const std::unique_ptr<Reply> reply = std::move(c->reply);
  Charge(c);
  if (status != 0 || c->phase == Phase::kClosing) {
    log_->Write(c->peer, reply->kind, reply->name, reply->result + kNotSent);
    Close(c, "");
    return;
  }
  Answered(c, reply->kind, reply->name, reply->result);
}

void AdPort::Answered(Connection* c, std::int32_t kind, const std::string& name,
                      const std::string& result) {
  log_->Write(c->peer, kind, name, result);
  c->phase = Phase::kAnswered;
  c->answered_at = platform::TickCount();
  MoveTo(c, &c->loop->answered);
  if (c->second_request) {
    Close(c, "refused: a second request on one connection");
    return;
  }
  if (c->peer_ended) Close(c, "");
}

void AdPort::Charge(Connection* c) {
  const Reply* reply = c->reply.get();
  const std::size_t now =
      c->frames.Capacity() +
      (reply != nullptr && reply->frame != nullptr && reply->own ? reply->frame->size() : 0);
  memory_used_ += static_cast<std::int64_t>(now) - static_cast<std::int64_t>(c->charged);
  c->charged = now;
}

std::size_t AdPort::ReadSize(const Connection* c) const {
  // The same in every phase: after its request a connection sends nothing
  // but a close (or a second request, refused), yet what it sends is read.
  // The largest partial requests stop first, at three quarters of the
  // budget, which leaves the next eighth to small requests; from seven
  // eighths on no partial request is read further, and a new one only in a
  // small first read. The last eighth is for what the budget does not
  // count: the records of the connections, the allocator's own.
  const std::uint64_t used = MemoryUsed();
  const std::uint64_t budget = options_.max_memory_bytes;
  if (c->frames.Held() > kSmallRequest) return used > budget / 4 * 3 ? 0 : kReadBuffer;
  if (used <= budget / 8 * 7) return kReadBuffer;
  return c->frames.Held() == 0 ? kFirstReadOverBudget : 0;
}

void AdPort::Pause(Connection* c) {
  uv_read_stop(StreamOf(c));
  c->paused = true;
  c->loop->paused.insert(c);
  ++paused_;
  if (!over_budget_.exchange(true)) {
    log_->Note("quibex-server: memory budget of " + std::to_string(options_.max_memory_bytes) +
               " bytes reached: the connections with the largest partial requests are not read "
               "until it frees up");
  }
}

void AdPort::ResumeReading(Loop* loop) {
  // Below five eighths of the budget, so that reading does not flap at the
  // mark where it stopped.
  if (MemoryUsed() > options_.max_memory_bytes / 8 * 5) return;
  if (loop->index == 0) over_budget_ = false;
  for (Connection* c : loop->paused) {
    c->paused = false;
    --paused_;
    uv_read_start(StreamOf(c), OnAlloc, OnReadable);
  }
  loop->paused.clear();
}

void AdPort::NoteAcceptWaits(std::uint32_t now) {
  const int error = accept_wait_error_.exchange(0);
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

void AdPort::Tick(Loop* loop) {
  const std::uint32_t now = platform::TickCount();
  const std::uint32_t late = now - loop->last_tick;
  const std::uint32_t lag = late > options_.sweep_period_ms ? late - options_.sweep_period_ms : 0;
  loop->last_tick = now;
  loop->heartbeat = now;
  std::uint32_t most = lag_window_ms_.load();
  while (lag > most && !lag_window_ms_.compare_exchange_weak(most, lag)) {
  }
  // The first loop publishes the largest lag of about the last second.
  if (loop->index == 0 && ++loop->ticks * options_.sweep_period_ms >= 1000) {
    loop->ticks = 0;
    loop_lag_ms_ = lag_window_ms_.exchange(0);
  }
  if (loop->index == 0) {
    kept_bytes_ = (banners_ != nullptr ? banners_->KeptBytes() : 0) + handler_->StoredFrameBytes();
  }
  if (loop->index == 0) NoteAcceptWaits(now);
  if (!loop->paused.empty() || loop->index == 0) ResumeReading(loop);
  while (!loop->waiting.empty() &&
         now - loop->waiting.front()->opened_at > options_.request_timeout_ms) {
    Close(loop->waiting.front(),
          "closed: no request within " + std::to_string(options_.request_timeout_ms) + " ms");
  }
  while (!loop->answered.empty() &&
         now - loop->answered.front()->answered_at > options_.linger_ms) {
    Close(loop->answered.front(), "");
  }
  for (auto it = loop->sending.begin(); it != loop->sending.end();) {
    Connection* c = *it++;
    Reply* reply = c->reply.get();
    const std::size_t queued = uv_stream_get_write_queue_size(StreamOf(c));
    if (queued < reply->queued) {
      reply->queued = queued;
      reply->progress_at = now;
    } else if (now - reply->progress_at > options_.send_timeout_ms) {
      ++send_timeout_closes_;
      Close(c, "closed: the reply made no progress for " +
                   std::to_string(options_.send_timeout_ms) + " ms");
    }
  }
}

void AdPort::Close(Connection* c, const std::string& why) {
  if (c->phase == Phase::kClosing) return;
  if (!why.empty()) log_->Write(c->peer, -1, "", why);
  if (c->paused) {
    c->paused = false;
    c->loop->paused.erase(c);
    --paused_;
  }
  c->frames.Release();
  // The frame's bytes go now (a cancelled write does not touch them); the
  // write request itself stays until its callback.
  if (c->reply != nullptr) c->reply->frame.reset();
  Charge(c);
  Unadmit(c);
  c->phase = Phase::kClosing;
  MoveTo(c, nullptr);
  --open_;
  uv_close(HandleOf(&c->tcp), OnHandleClosed);
}

void AdPort::Released(Connection* c) {
  c->loop->connections.erase(c->id);
  delete c;
  --records_;
}

}  // namespace AdServer
