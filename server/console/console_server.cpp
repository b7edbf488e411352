/*
 * Serves the HTTP console on libmicrohttpd. The library's listening thread collects a request,
 * checks host, origin and sign-in, and answers what needs no query; the rest is queued with its
 * connection suspended. A worker builds that answer and resumes the connection, after which Handle
 * runs a second time and sends it. A watcher thread ends connections whose header block takes too
 * long. mutex_ guards the job queue and the hand-over of answers, watch_mutex_ the lists of
 * connections; Stop ends the threads before the daemon, because they still call into it.
 */
#include "server/console/console_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "server/console/console_assets.h"
#include "server/console/console_charts.h"
#include "server/console/console_view.h"

namespace AdServer {

// One request from its first call to its completion. Made and freed on the
// listening thread; while a worker has it, its connection is suspended and
// only the worker touches `response`, until it sets `answered` under the
// server's lock.
struct ConsoleServer::Exchange {
  ConsoleRequest request;
  ConsoleResponse response;
  // Stays set once a piece of the body would pass max_body. The refusal with 413 waits until the
  // body has ended and Handle runs.
  bool body_too_long = false;
  std::size_t max_body = 0;  // the bound of this request's body
  bool queued = false;       // handed to a worker
  bool answered = false;     // the worker is done (under the server's lock)
};

namespace {

// The page's own script, style and images only; no inline script or style,
// nothing from another site, no frames, forms posted only here.
const char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// The page's icon: three bars.
const char kIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
    "<rect x=\"1\" y=\"8\" width=\"4\" height=\"7\" fill=\"#3a6ea5\"/>"
    "<rect x=\"6\" y=\"3\" width=\"4\" height=\"12\" fill=\"#3a6ea5\"/>"
    "<rect x=\"11\" y=\"6\" width=\"4\" height=\"9\" fill=\"#3a6ea5\"/></svg>";

const char kHtml[] = "text/html; charset=utf-8";
const char kJson[] = "application/json";
const char kSvg[] = "image/svg+xml";

// Sorts a path into one of a fixed set of routes for the metrics, so made-up paths cannot add new
// ones: they count as kOther, as /healthz and /logout do. A path shorter than the 8 compared
// characters simply does not match.
ConsoleRoute RouteOf(const std::string& path) {
  if (path == "/") return ConsoleRoute::kPage;
  if (path == "/login") return ConsoleRoute::kLogin;
  if (path.compare(0, 8, "/static/") == 0) return ConsoleRoute::kStatic;
  if (path.compare(0, 8, "/api/v1/") == 0) return ConsoleRoute::kApi;
  if (path.compare(0, 8, "/charts/") == 0) return ConsoleRoute::kChart;
  if (path == "/metrics") return ConsoleRoute::kMetrics;
  return ConsoleRoute::kOther;
}

// Paths that need no token: the login form, what it loads and the logout.
bool IsOpen(const std::string& path) {
  // Whole names are compared, not a prefix: another path under /static/ still needs the token when
  // one is set.
  return path == "/login" || path == "/logout" || path == "/static/console.css" ||
         path == "/static/console.js" || path == "/static/icon.svg";
}

// A query that ran out of time gives 503, other failures 500. Callers rule out kNone first, which
// would come out as 500 too.
int StatusOf(QueryFailure failure) { return failure == QueryFailure::kTimedOut ? 503 : 500; }

SessionLimits LimitsOf(const ConsoleOptions& options) {
  SessionLimits limits;
  // Widened before the multiplication: 40000 minutes are 2400000000 ms, more than a 32-bit int
  // holds. Login derives the cookie's Max-Age from the same option, so browser and server agree on
  // the lifetime.
  limits.lifetime_ms = static_cast<std::int64_t>(options.session_minutes) * 60 * 1000;
  return limits;
}

// Sessions and the waits after wrong tokens are timed with this clock, so setting the system time
// neither ends nor extends them. Query ranges use NowMs instead.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Lowered(std::string text) {
  // The cast to unsigned char is needed: std::tolower has undefined behaviour for a negative char,
  // which a header byte above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Collects a header or an argument; counts the headers.
struct Collected {
  ConsoleRequest* request;
  // Counts lines, not distinct names, so a header repeated many times also runs into
  // max_header_lines.
  std::size_t header_lines = 0;
};

MHD_Result CollectValue(void* cls, MHD_ValueKind kind, const char* key, std::size_t key_size,
                        const char* value, std::size_t value_size) {
  auto* into = static_cast<Collected*>(cls);
  const std::string name(key, key_size);
  // An argument without "=" arrives with a null value and is kept as an empty text. Both texts are
  // built with their sizes, so a zero byte inside does not cut them.
  const std::string text = value == nullptr ? std::string() : std::string(value, value_size);
  if (kind == MHD_HEADER_KIND) {
    ++into->header_lines;
    into->request->headers.emplace(Lowered(name), text);
  } else if (kind == MHD_GET_ARGUMENT_KIND) {
    into->request->params.emplace(name, text);
  }
  return MHD_YES;
}

// Gives the client's IPv4 address as text, or "?" when it cannot be had. CheckToken counts wrong
// tokens under this text, so clients shown as "?" would share one wait. Start listens on AF_INET
// alone, which is why no other family is read.
std::string PeerAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) {
    return "?";
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(info->client_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  return text;
}

// "same-origin": no other site learns the console's addresses, and a form
// posted from its pages carries its origin (under "no-referrer" a browser
// sends "Origin: null", which the forms' origin check refuses).
const char* const kDefaultHeaders[][2] = {{"Content-Security-Policy", kSecurityPolicy},
                                          {"X-Content-Type-Options", "nosniff"},
                                          {"X-Frame-Options", "DENY"},
                                          {"Referrer-Policy", "same-origin"},
                                          {"Cache-Control", "no-store"}};

bool Send(MHD_Connection* connection, const ConsoleResponse& answer) {
  // The library copies the body here, so the exchange that owns it may be freed while the response
  // is still being written out.
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return false;
  // An answer may set one of the default headers itself.
  for (const auto& header : kDefaultHeaders) {
    // Adding a header twice would send both lines, so a default is left out when the answer brings
    // its own value. A header set to an empty text counts as not set.
    if (answer.get_header_value(header[0]).empty()) {
      MHD_add_response_header(response, header[0], header[1]);
    }
  }
  if (!answer.type.empty()) MHD_add_response_header(response, "Content-Type", answer.type.c_str());
  for (const auto& header : answer.headers) {
    MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
  }
  // HEAD needs no case of its own: the library sends the headers with the right length and leaves
  // out the body.
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  // Drops this function's own reference. A queued response is held by the connection, and one that
  // could not be queued is freed here.
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

}  // namespace

// The functions the C library calls back; "self" is the server that Start passed to the daemon.
// They turn the library's calls into calls on that server and own the life of the Exchange.
struct ConsoleCallbacks {
  // Runs several times for one request: first with an empty *state, then once per piece of the
  // body, then with a size of zero when the body has ended, and once more after a worker resumes
  // the connection. Returning MHD_NO makes the library drop the connection.
  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char* /*version*/, const char* upload_data,
                              std::size_t* upload_data_size, void** state) {
    auto* server = static_cast<ConsoleServer*>(self);
    auto* exchange = static_cast<ConsoleServer::Exchange*>(*state);
    if (exchange == nullptr) {
      // The first call: the header block is read, nothing of the body yet.
      server->HeaderBlockEnds(connection);
      // Held through *state from here on, also when the request is refused below: OnCompleted gets
      // it back and deletes it.
      exchange = new ConsoleServer::Exchange;
      *state = exchange;
      ConsoleRequest& request = exchange->request;
      request.method = method;
      request.path = url;
      request.remote_addr = PeerAddress(connection);
      Collected collected{&request};
      MHD_get_connection_values_n(
          connection, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_GET_ARGUMENT_KIND),
          &CollectValue, &collected);
      // Must come after the headers are collected, as the bound may depend on the session cookie.
      // It is fixed before the first piece of the body arrives.
      exchange->max_body = server->BodyBound(request);
      if (collected.header_lines > server->options_.max_header_lines) {
        exchange->response.status = 431;
        exchange->response.set_content(
            ErrorJson("more than " + std::to_string(server->options_.max_header_lines) +
                      " header lines"),
            kJson);
        // The answer goes out before any body was read, so the connection is not kept for another
        // request.
        exchange->response.set_header("Connection", "close");
        return Send(connection, exchange->response) ? MHD_YES : MHD_NO;
      }
      return MHD_YES;
    }
    // Setting the size to zero tells the library that the piece was consumed, kept or not. With a
    // bound of 100, 90 bytes held and 20 arriving, 110 is too long: the 20 are left out and the
    // flag is set, so the stored body stays within the bound.
    if (*upload_data_size != 0) {
      // Only a form has a body; beyond the bound it is not kept.
      if (exchange->request.body.size() + *upload_data_size > exchange->max_body) {
        exchange->body_too_long = true;
      } else {
        exchange->request.body.append(upload_data, *upload_data_size);
      }
      *upload_data_size = 0;
      return MHD_YES;
    }
    return server->Handle(connection, exchange) ? MHD_YES : MHD_NO;
  }

  static void OnCompleted(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode /*why*/) {
    auto* server = static_cast<ConsoleServer*>(self);
    // The next request on the connection, if any, has its header block ahead.
    server->HeaderBlockBegins(connection);
    auto* exchange = static_cast<ConsoleServer::Exchange*>(*state);
    *state = nullptr;
    // Nothing to count or free when the request ended before OnRequest had made its exchange.
    if (exchange == nullptr) return;
    server->Completed(exchange);
    delete exchange;
  }

  static void OnConnection(void* self, MHD_Connection* connection, void** /*socket_state*/,
                           MHD_ConnectionNotificationCode what) {
    static_cast<ConsoleServer*>(self)->OnConnection(connection,
                                                    what == MHD_CONNECTION_NOTIFY_STARTED);
  }
};

ConsoleServer::ConsoleServer(DisplayQueries* queries, ConsoleMetrics* metrics, RequestLog* log,
                             ConsoleOptions options)
    : ConsoleServer(std::vector<DisplayQueries*>{queries}, metrics, log, std::move(options)) {}

// sessions_ is built from the member options_, as the parameter has been moved from by then. So
// options_ must be declared before sessions_ in the class.
ConsoleServer::ConsoleServer(std::vector<DisplayQueries*> queries, ConsoleMetrics* metrics,
                             RequestLog* log, ConsoleOptions options)
    : queries_(std::move(queries)),
      metrics_(metrics),
      log_(log),
      options_(std::move(options)),
      sessions_(LimitsOf(options_)) {
  // The campaign pages work from a sign-in session, and a session cannot be opened without a
  // token. Without a store or a token campaigns_ stays null, and RouteCampaigns answers 404.
  if (options_.campaigns != nullptr && !options_.token.empty()) {
    campaigns_.reset(
        new CampaignPages(options_.campaigns, options_.max_banner_bytes, options_.secure_cookie));
  }
}

// The threads use the members, and destroying a std::thread that is still joinable ends the
// program, so they are joined before anything goes.
ConsoleServer::~ConsoleServer() { Stop(); }

// Starts the threads first and the daemon last, so workers and watcher are there before the first
// request. A second call while running changes nothing and returns true. On failure it undoes what
// was started and leaves the reason in *error.
bool ConsoleServer::Start(std::string* error) {
  if (daemon_ != nullptr) return true;
  // Without a token Authorized lets every request through, so that setting is accepted on a
  // loopback address only.
  if (options_.token.empty() && !IsLoopbackAddress(options_.address.host)) {
    *error = "the console on " + options_.address.host +
             ", which is not a loopback address, needs --http-token-file";
    return false;
  }
  const std::string where = options_.address.host + ":" + std::to_string(options_.address.port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options_.address.port));
  // Takes a numeric IPv4 address; a name such as "localhost" is not looked up and fails here.
  if (inet_pton(AF_INET, options_.address.host.c_str(), &address.sin_addr) != 1) {
    *error = "the console cannot listen on " + where;
    return false;
  }
  {
    platform::MutexLock lock(&mutex_);
    // Set before the threads exist: a worker that found it false with an empty queue would return
    // at once. The same holds for watching_ and the watcher.
    working_ = true;
  }
  {
    platform::MutexLock lock(&watch_mutex_);
    watching_ = true;
  }
  try {
    for (std::size_t i = 0; i < options_.threads; ++i) {
      // Spreads the query objects over the workers in turn: 4 threads and 2 objects give 0, 1, 0,
      // 1. With more threads than objects, several workers share one. The list must not be empty
      // when there are threads, as the remainder divides by its size.
      workers_.emplace_back(&ConsoleServer::Work, this, queries_[i % queries_.size()]);
    }
    watcher_ = std::thread(&ConsoleServer::Watch, this);
  } catch (const std::system_error&) {
    // Some threads may be running already when one fails to start; Stop joins those.
    Stop();
    *error = "cannot start the console's threads";
    return false;
  }
  // The options are read as C variable arguments, so the casts matter: the memory limit must be a
  // std::size_t and the counts unsigned, or the library would misread what follows. The port
  // argument is 0 because MHD_OPTION_SOCK_ADDR replaces it. MHD_ALLOW_SUSPEND_RESUME is what lets
  // Queue suspend a connection.
  daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, &ConsoleCallbacks::OnRequest, this, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<std::size_t>(options_.max_header_bytes), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(options_.max_connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(options_.max_connections_per_address), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(options_.read_timeout.count()), MHD_OPTION_NOTIFY_COMPLETED,
      &ConsoleCallbacks::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
      &ConsoleCallbacks::OnConnection, this, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    Stop();
    *error = "the console cannot listen on " + where;
    return false;
  }
  // With a configured port of 0 the system picks one, so the port in use is asked from the daemon.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info == nullptr ? options_.address.port : info->port;
  return true;
}

// Order matters: waiting jobs are answered, workers finish the job in hand and are joined, then
// the watcher, then the daemon. Workers resume connections and the watcher looks at their sockets,
// so the daemon must outlive both. Calling it twice, or after a failed Start, finds nothing left
// to do.
void ConsoleServer::Stop() {
  std::deque<Job> waiting;
  {
    platform::MutexLock lock(&mutex_);
    working_ = false;
    // Emptied under the lock that clears working_, so woken workers find no job and return, and
    // Queue takes no new one.
    waiting.swap(jobs_);
    for (const Job& job : waiting) {
      job.exchange->response = ConsoleResponse();
      job.exchange->response.status = 503;
      job.exchange->response.set_content(ErrorJson("the console is stopping"), kJson);
      job.exchange->answered = true;
    }
    queued_.SignalAll();
  }
  // Resumed after the answers are in place, so that Handle finds "answered" set and sends the 503.
  // A connection left suspended would never get its answer.
  for (const Job& job : waiting) MHD_resume_connection(job.connection);
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  {
    platform::MutexLock lock(&watch_mutex_);
    watching_ = false;
    watch_changed_.SignalAll();
  }
  if (watcher_.joinable()) watcher_.join();
  // The library calls OnCompleted and OnConnection for the connections that remain, and these take
  // watch_mutex_, so it must not be held here.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  port_ = 0;
}

void ConsoleServer::OnConnection(MHD_Connection* connection, bool opened) {
  platform::MutexLock lock(&watch_mutex_);
  if (opened) {
    open_.insert(connection);
    // The time for the first header block runs from the connect, so a client that connects and
    // sends nothing is ended too.
    reading_[connection] = std::chrono::steady_clock::now();
  } else {
    // Before the library closes its socket and frees it.
    open_.erase(connection);
    reading_.erase(connection);
  }
}

// Starts the clock again after a request, so a kept-open connection that stays idle is also ended
// after header_timeout.
void ConsoleServer::HeaderBlockBegins(MHD_Connection* connection) {
  platform::MutexLock lock(&watch_mutex_);
  // A request may complete as its connection closes: a closed one is not
  // watched again.
  if (open_.count(connection) != 0) reading_[connection] = std::chrono::steady_clock::now();
}

void ConsoleServer::HeaderBlockEnds(MHD_Connection* connection) {
  platform::MutexLock lock(&watch_mutex_);
  // From here the header timeout no longer applies; a slow body is left to the library's own
  // connection timeout, set in Start.
  reading_.erase(connection);
}

// Looks through the waiting connections about every 250 ms, so one is ended up to about that much
// after header_timeout. The lock is given up while waiting and held during the pass, which keeps
// OnConnection from letting a listed connection go in the middle of it.
void ConsoleServer::Watch() {
  platform::MutexLock lock(&watch_mutex_);
  while (watching_) {
    watch_changed_.WaitFor(&watch_mutex_, std::chrono::milliseconds(250));
    const auto now = std::chrono::steady_clock::now();
    for (auto it = reading_.begin(); it != reading_.end();) {
      if (now - it->second < options_.header_timeout) {
        ++it;
        continue;
      }
      // The library closes a connection whose socket ends; its socket is
      // still open while it is listed (it leaves the list first).
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(it->first, MHD_CONNECTION_INFO_CONNECTION_FD);
      // The socket is shut down, not closed: the descriptor belongs to the library, and closing it
      // here could hand its number to another connection. The library sees the end of the stream
      // and does the closing.
      if (info != nullptr) shutdown(info->connect_fd, SHUT_RDWR);
      // Taken off the list so the next pass does not end it again; erase gives the next entry.
      it = reading_.erase(it);
    }
  }
}

// Runs when the body has ended, and again after a worker resumed the connection; "queued" tells
// the two apart. Returns false when no response could be queued, which closes the connection.
bool ConsoleServer::Handle(MHD_Connection* connection, Exchange* exchange) {
  if (exchange->queued) {
    {
      platform::MutexLock lock(&mutex_);
      if (!exchange->answered) return true;  // resumed early: wait on
    }
    // Read without the lock: once "answered" is set, the worker no longer touches the response.
    return Send(connection, exchange->response);
  }
  ConsoleRequest& request = exchange->request;
  ConsoleResponse& response = exchange->response;
  if (exchange->body_too_long) {
    response.status = 413;
    response.set_content(ErrorJson("the request body is too long"), kJson);
    response.set_header("Connection", "close");
    return Send(connection, response);
  }
  // An upload's body is read by the campaign pages.
  if (request.method == "POST" && !CampaignPages::IsUpload(request)) {
    // The form's fields join the URL's arguments, so Login reads its token from params like any
    // other value.
    for (auto& pair : FormParameters(request.body)) request.params.insert(std::move(pair));
  }
  // Three ways out: Route answered here, a worker will, or the queue would not take the job. Once
  // Queue returns true the exchange is the worker's and must not be touched here.
  if (Route(request, &response)) return Send(connection, response);
  if (Queue(connection, exchange)) return true;
  response.status = 503;
  response.set_header("Retry-After", "1");
  response.set_content(ErrorJson("the console is busy: try again in a second"), kJson);
  return Send(connection, response);
}

bool ConsoleServer::Queue(MHD_Connection* connection, Exchange* exchange) {
  platform::MutexLock lock(&mutex_);
  // max_queued bounds the jobs that wait, not those in hand: with 4 workers and a bound of 2, six
  // requests can be under way and the seventh gets the 503 from Handle. The same refusal comes
  // while the console stops.
  if (!working_ || jobs_.size() >= options_.max_queued) return false;
  exchange->queued = true;
  // Suspended before a worker can resume it: the lock is held.
  MHD_suspend_connection(connection);
  jobs_.push_back({connection, exchange});
  queued_.Signal();
  return true;
}

// One worker's loop, using the query object that Start gave it. It returns when the console stops
// and no job is left.
void ConsoleServer::Work(DisplayQueries* queries) {
  for (;;) {
    Job job{};
    {
      platform::MutexLock lock(&mutex_);
      while (working_ && jobs_.empty()) queued_.Wait(&mutex_);
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    // Built in a local and moved over under the lock together with "answered", so the listening
    // thread cannot see a half-made answer.
    ConsoleResponse response;
    // One budget for the request's queries together, counted from when it
    // came to the worker.
    SetRequestDeadline(std::chrono::steady_clock::now() + options_.request_time_limit);
    // The result can be dropped: Answer returns false only when it has no queries, and here it
    // has.
    Answer(job.exchange->request, queries, &response);
    SetRequestDeadline(std::chrono::steady_clock::time_point::max());
    {
      platform::MutexLock lock(&mutex_);
      job.exchange->response = std::move(response);
      job.exchange->answered = true;
    }
    // Must be the last step and come after "answered" is set. From here the listening thread may
    // send the answer and delete the exchange, so the job is not touched again.
    MHD_resume_connection(job.connection);
  }
}

void ConsoleServer::Completed(Exchange* exchange) {
  // A queued exchange completes only after Handle saw its worker's answer
  // (Stop answers those still waiting before the library stops).
  const int status = exchange->response.status;
  metrics_->OnConsoleRequest(RouteOf(exchange->request.path), status);
  if (log_ != nullptr) {
    // Method and path come from the client, so they are escaped before they go into the log. The
    // path holds no arguments, as the library passes those separately.
    log_->Note("console " + exchange->request.remote_addr + " " +
               RequestLog::Escape(exchange->request.method) + " " +
               RequestLog::Escape(exchange->request.path) + " " + std::to_string(status));
  }
}

// Runs on the listening thread and must not wait for a query. True means the response is complete,
// false that a worker has to make it. The order of the checks counts: health, host, campaign
// pages, method, origin, then token.
bool ConsoleServer::Route(const ConsoleRequest& request, ConsoleResponse* response) {
  // Comes before the host and token checks, so a probe needs neither. With no "unhealthy" function
  // set, the answer is "ok".
  if (request.path == "/healthz" && (request.method == "GET" || request.method == "HEAD")) {
    const std::string why = options_.unhealthy ? options_.unhealthy() : std::string();
    if (why.empty()) {
      response->set_content("ok\n", "text/plain");
    } else {
      response->status = 503;
      response->set_content("unhealthy: " + why + "\n", "text/plain");
    }
    return true;
  }
  if (!request.has_header("Host")) {
    response->status = 400;
    response->set_content(ErrorJson("the request has no Host header"), kJson);
    return true;
  }
  if (!HostAllowed(request.get_header_value("Host"), options_.address.host, !options_.token.empty(),
                   options_.hosts)) {
    response->status = 421;
    response->set_content(ErrorJson("this console does not answer for that host name"), kJson);
    return true;
  }
  // Campaign paths leave here, ahead of the method and token checks below; RouteCampaigns asks for
  // a session instead.
  if (CampaignPages::Covers(request.path)) return RouteCampaigns(request, response);
  const bool post = request.method == "POST";
  const bool sign = request.path == "/login" || request.path == "/logout";
  // POST passes for /login and /logout only, so further down "post" without /login can only mean a
  // sign-out.
  if (request.method != "GET" && request.method != "HEAD" && !(post && sign)) {
    response->status = 405;
    response->set_header("Allow", request.path == "/login" ? "GET, HEAD, POST" : "GET, HEAD");
    response->set_content(ErrorJson("the console answers GET and HEAD only"), kJson);
    return true;
  }
  // A form posted from another site carries its origin: no sign-in, and
  // no sign-out, on another site's behalf.
  if (post && !SameOrigin(request.get_header_value("Origin"), request.get_header_value("Referer"),
                          request.get_header_value("Host"))) {
    response->status = 403;
    response->set_content(ErrorHtml(403, "the form was not sent from this console"), kHtml);
    return true;
  }
  if (!IsOpen(request.path) && !Authorized(request, response)) {
    // Authorized has set 429 or 401. The 429 already carries Retry-After, which is repeated in the
    // message.
    if (response->status == 429) {
      response->set_content(ErrorJson("too many wrong tokens from this address: try again in " +
                                      response->get_header_value("Retry-After") + " s"),
                            kJson);
      return true;
    }
    response->status = 401;
    response->set_header("WWW-Authenticate", "Bearer realm=\"quibex console\"");
    // The start page shows the sign-in form in place of the error, still with status 401; other
    // paths are answered in JSON.
    if (request.path == "/") {
      response->set_content(LoginHtml(false), kHtml);
    } else {
      response->set_content(
          ErrorJson("this console needs its access token: send \"Authorization: Bearer "
                    "TOKEN\" or sign in at /login"),
          kJson);
    }
    return true;
  }
  if (post && request.path == "/login") {
    Login(request, response);
    return true;
  }
  if (post) {
    Logout(request, response);
    return true;
  }
  // Called without queries: static files, metrics, the login form and bad parameters are answered
  // at once, and false sends the rest to a worker. A GET of /logout also ends up here and gets the
  // 404.
  return Answer(request, nullptr, response);
}

// Returns the session from the cookie if it is still valid, else an empty text. It runs on the
// listening thread and, through Answer, on the workers, so sessions_ is used from several threads.
std::string ConsoleServer::SessionOf(const ConsoleRequest& request) {
  const std::string session = CookieValue(request.get_header_value("Cookie"), kConsoleCookie);
  return !session.empty() && sessions_.Valid(session, SteadyMs()) ? session : std::string();
}

std::size_t ConsoleServer::BodyBound(const ConsoleRequest& request) {
  // Only a signed-in session may send a body as long as a banner.
  if (campaigns_ != nullptr && CampaignPages::IsUpload(request) && !SessionOf(request).empty()) {
    // The larger of the two, so an upload's bound is not below that of an ordinary form.
    return std::max(options_.max_request_body, campaigns_->max_upload_body());
  }
  return options_.max_request_body;
}

// Decides only whether a worker may take the request: false means yes. Only a session counts here;
// a bearer token is not looked at.
bool ConsoleServer::RouteCampaigns(const ConsoleRequest& request, ConsoleResponse* response) {
  if (campaigns_ == nullptr) {
    response->status = 404;
    response->set_content(
        ErrorHtml(404, options_.token.empty() ? "the campaign pages need a console with a token"
                                              : "this server has no campaign store"),
        kHtml);
    return true;
  }
  if (!SessionOf(request).empty()) return false;  // for a worker
  // A read can be sent to the sign-in form. A change gets a 401 instead, because a browser follows
  // a 303 with a GET and the posted data would be lost.
  if (request.method == "GET" || request.method == "HEAD") {
    response->status = 303;
    response->set_header("Location", "/login");
    return true;
  }
  response->status = 401;
  response->set_content(ErrorHtml(401,
                                  "sign in first: the campaign pages take changes only "
                                  "from a sign-in session"),
                        kHtml);
  return true;
}

// Tries the session before the bearer token, so a signed-in browser is not held up by wrong tokens
// sent from its address. A request with neither gets 401 without being counted as a wrong token.
bool ConsoleServer::Authorized(const ConsoleRequest& request, ConsoleResponse* response) {
  if (options_.token.empty()) return true;
  const std::string session = CookieValue(request.get_header_value("Cookie"), kConsoleCookie);
  if (!session.empty() && sessions_.Valid(session, SteadyMs())) return true;
  const std::string bearer = BearerToken(request.get_header_value("Authorization"));
  if (!bearer.empty()) return CheckToken(request, bearer, response);
  response->status = 401;
  return false;
}

bool ConsoleServer::CheckToken(const ConsoleRequest& request, const std::string& token,
                               ConsoleResponse* response) {
  // While the address has to wait, the token is not compared at all, so the right one is refused
  // as well.
  const std::int64_t wait_ms = sessions_.BeginCheck(request.remote_addr, SteadyMs());
  if (wait_ms > 0) {
    response->status = 429;
    // Rounded up to whole seconds, so a client that obeys does not come back too early: 1 ms gives
    // 1, 1000 ms gives 1 and 1001 ms gives 2.
    response->set_header("Retry-After", std::to_string((wait_ms + 999) / 1000));
    return false;
  }
  const bool correct = SameToken(token, options_.token);
  // Closes the check begun above and must be reached for right and wrong tokens alike, since its
  // result sets the wait for the address.
  const std::int64_t delay_ms = sessions_.EndCheck(request.remote_addr, correct, SteadyMs());
  if (correct) return true;
  if (log_ != nullptr) {
    log_->Note("console " + request.remote_addr + ": a wrong token; its next token is checked in " +
               std::to_string(delay_ms / 1000) + " s");
  }
  response->status = 401;
  return false;
}

void ConsoleServer::Login(const ConsoleRequest& request, ConsoleResponse* response) {
  if (options_.token.empty()) {
    response->status = 404;
    response->set_content(ErrorHtml(404, "this console has no token"), kHtml);
    return;
  }
  // A form without the field is checked as an empty token and so falls under the same waits.
  const std::string token = request.has_param("token") ? request.get_param_value("token") : "";
  if (!CheckToken(request, token, response)) {
    if (response->status == 429) {
      response->set_content(ErrorHtml(429, "too many wrong tokens: try again in " +
                                               response->get_header_value("Retry-After") + " s"),
                            kHtml);
    } else {
      // CheckToken's 401 stays as the status; only the body is set here.
      response->set_content(LoginHtml(true), kHtml);
    }
    return;
  }
  const std::string session = sessions_.Open(SteadyMs());
  if (session.empty()) {
    response->status = 500;
    response->set_content(ErrorHtml(500, "no random bytes for a session"), kHtml);
    return;
  }
  response->status = 303;
  response->set_header("Location", "/");
  // The cookie lasts as long as the session: 30 minutes give Max-Age=1800 here and 1800000 ms in
  // LimitsOf. HttpOnly keeps scripts from reading it, and SameSite=Strict keeps it off requests
  // that come from other sites.
  response->set_header("Set-Cookie", std::string(kConsoleCookie) + "=" + session +
                                         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                                         std::to_string(options_.session_minutes * 60) +
                                         (options_.secure_cookie ? "; Secure" : ""));
}

void ConsoleServer::Logout(const ConsoleRequest& request, ConsoleResponse* response) {
  const std::string session = CookieValue(request.get_header_value("Cookie"), kConsoleCookie);
  // Closed on the server too: clearing the cookie alone would leave the session usable by anyone
  // who kept a copy.
  if (!session.empty()) sessions_.Close(session);
  response->status = 303;
  response->set_header("Location", options_.token.empty() ? "/" : "/login");
  // Max-Age=0 makes the browser drop the cookie. Name and path must match those in Login, or it
  // would be taken for a different cookie.
  response->set_header("Set-Cookie", std::string(kConsoleCookie) +
                                         "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" +
                                         (options_.secure_cookie ? "; Secure" : ""));
}

// Runs twice for a data request: on the listening thread without queries, where it checks the
// parameters, and on a worker with them. The parameters are parsed anew each time, so a default
// range follows the worker's clock: a request that waits past 15:00 ends its range at 16:00.
bool ConsoleServer::Answer(const ConsoleRequest& request, DisplayQueries* queries,
                           ConsoleResponse* response) {
  const std::string& path = request.path;
  if (campaigns_ != nullptr && CampaignPages::Covers(path)) {
    // The session was valid when the request was routed; one that ended
    // since is asked to sign in again.
    const std::string session = SessionOf(request);
    if (session.empty()) {
      response->status = 401;
      response->set_content(ErrorHtml(401, "the sign-in ended: sign in again"), kHtml);
    } else {
      campaigns_->Answer(request, session, response);
    }
    return true;
  }
  // The parameters this path takes. It stays 0 for other paths, where any parameter is refused
  // with 400, even before an unknown path gets its 404.
  unsigned parts = 0;
  if (path == "/" || path == "/charts/time.svg" || path == "/charts/impressions.svg" ||
      path == "/api/v1/buckets") {
    parts = kQueryRange | kQueryPlace | kQueryBucket;
  } else if (path == "/api/v1/summary" || path == "/charts/places.svg") {
    parts = kQueryRange | kQueryPlace;
  } else if (path == "/api/v1/entries") {
    parts = kQueryRange | kQueryPlace | kQueryPaging | kQueryFormat;
  }
  const bool page = path == "/" || path == "/login";
  // Errors are HTML where a person looks at the page and JSON elsewhere. It returns true so that a
  // caller can end with "return fail(...)".
  const auto fail = [&](int status, const std::string& message) {
    response->status = status;
    response->set_content(page ? ErrorHtml(status, message) : ErrorJson(message),
                          page ? kHtml : kJson);
    return true;
  };
  const auto send = [&](const std::string& body, const char* type) {
    // Checked on the finished body, before it is stored: an answer over the bound is replaced by a
    // short 503.
    if (body.size() > options_.max_answer_bytes) {
      return fail(503, "the answer would be larger than " +
                           std::to_string(options_.max_answer_bytes) +
                           " bytes: narrow the range or choose a place");
    }
    response->set_content(body, type);
    return true;
  };

  ConsoleQuery query;
  std::string error;
  if (!ParseConsoleQuery(request.params, parts, NowMs(), &query, &error)) return fail(400, error);
  if (path == "/static/console.js") return send(ConsoleScript(), "text/javascript");
  if (path == "/static/console.css") return send(ConsoleStyle(), "text/css");
  if (path == "/static/icon.svg") return send(kIcon, kSvg);
  if (path == "/metrics") return send(metrics_->Text(), "text/plain; version=0.0.4");
  if (path == "/login") {
    if (options_.token.empty()) {
      response->status = 303;
      response->set_header("Location", "/");
      return true;
    }
    return send(LoginHtml(false), kHtml);
  }
  if (parts == 0) return fail(404, "no such page");
  // Everything above is done without a query; what follows needs one, so the listening thread
  // stops here and Handle queues the request.
  if (queries == nullptr) return false;  // for a worker

  QueryFailure failure = QueryFailure::kNone;
  if (path == "/api/v1/entries") {
    EntriesView view;
    view.query = query;
    // A key given in "after" is passed by pointer, and null means paging by offset. The parser
    // refuses the two together, so they cannot contradict each other.
    failure = queries->Entries(query.range, query.place, query.offset,
                               query.has_after ? &query.after : nullptr, query.limit, &view.entries,
                               &view.total, &error);
    if (failure != QueryFailure::kNone) return fail(StatusOf(failure), error);
    if (query.format == ConsoleQuery::Format::kCsv) return send(EntriesCsv(view), "text/csv");
    return send(EntriesJson(view), kJson);
  }
  std::vector<TimeBucket> buckets;
  // Loaded for the two time charts, the bucket list and the start page, which uses them at the
  // very end. The summary does not take kQueryBucket and skips this query.
  if ((parts & kQueryBucket) != 0) {
    failure = queries->Buckets(query.range, query.place, query.bucket_ms, &buckets, &error);
    if (failure != QueryFailure::kNone) return fail(StatusOf(failure), error);
    if (path == "/api/v1/buckets") return send(BucketsJson(query, buckets), kJson);
    if (path == "/charts/time.svg" || path == "/charts/impressions.svg") {
      const TimeMeasure measure =
          path == "/charts/time.svg" ? TimeMeasure::kDisplayTime : TimeMeasure::kImpressions;
      return send(TimeChartSvg(query.range, query.bucket_ms, buckets, measure), kSvg);
    }
  }
  if (path == "/charts/places.svg") {
    // The chart needs the rows only, not the places of the filter.
    std::vector<DisplaySummary> rows;
    bool truncated = false;
    failure =
        queries->Summaries(query.range, query.place, kMaxSummaryRows, &rows, &truncated, &error);
    if (failure != QueryFailure::kNone) return fail(StatusOf(failure), error);
    return send(PlacesChartSvg(TotalsByPlace(rows)), kSvg);
  }
  // Only the start page and /api/v1/summary get this far. For the start page this is the second
  // load after the buckets, and both share the deadline set in Work.
  SummaryView view;
  // The range as the client wrote it, not the parsed times, which are in the query.
  view.from_text = request.get_param_value("from");
  view.to_text = request.get_param_value("to");
  view.sign_out = !options_.token.empty();
  view.campaigns = campaigns_ != nullptr;
  failure = LoadSummary(queries, query, &view, &error);
  if (failure != QueryFailure::kNone) return fail(StatusOf(failure), error);
  if (path == "/api/v1/summary") return send(SummaryJson(view), kJson);
  return send(PageHtml(view, buckets, options_.refresh_seconds), kHtml);
}

}  // namespace AdServer
