// AdServer::ConsoleServer: the operator console, an HTTP listener of its own
// beside the ad protocol's connections (GNU libmicrohttpd underneath, which
// reads and writes the HTTP).
//
//   GET /                        the page: filter, headline, charts, tables
//   GET /static/console.js|css   its script and style (nothing else is loaded)
//   GET /charts/places.svg       display time per place
//   GET /charts/time.svg         display time per hour or day
//   GET /charts/impressions.svg  impressions per hour or day
//   GET /api/v1/summary          per place and content name, JSON
//   GET /api/v1/buckets          the time chart's bars, JSON
//   GET /api/v1/entries          recorded entries, JSON or CSV, paged
//   GET /metrics                 Prometheus text format
//   GET, POST /login             the token form (only with a token)
//   POST /logout                 ends the session of the cookie
//   GET /healthz                 "ok": for a load balancer's check; needs no
//                                token or Host and runs no query
//   /campaigns...                the campaign pages (console_campaigns.h):
//                                only with a token and a campaign store,
//                                only to a sign-in session (not a bearer
//                                token), run on the workers
//
// Query parameters: console_query.h; a bad one is answered with 400 and a
// message that names it. HEAD works wherever GET does; any other method but
// the forms' POST gets 405. Every answer carries a Content-Security-Policy
// that allows only the server's own script, style and images, and no inline
// script. A request whose Host the console does not answer for is refused
// with 421, one without Host with 400 (HostAllowed). Access:
// console_access.h.
//
// Hostile clients: a request's header block is read into a buffer of
// `max_header_bytes` (above it: 431) and may hold `max_header_lines` lines;
// a connection that sends nothing for `read_timeout`, or whose header block
// is not whole within `header_timeout`, is closed; at most
// `max_connections` are open and `max_connections_per_address` from one
// address. Waiting connections hold no thread: one listening thread reads
// and writes every connection, and answers what needs no query itself.
// Requests on one connection, pipelined or not, are answered in order.
//
// Queries run on `threads` workers, each with a database connection of its
// own when it is given one, so that a slow query holds up only its worker;
// a request's queries together run at most `request_time_limit`. A
// request waits for a worker in a queue of `max_queued`; when the queue is
// full it is answered 503 with Retry-After at once. Answers above
// `max_answer_bytes` are refused (503).
//
// Threads: the library's listening thread, the workers and a thread that
// watches header blocks, all started by
// Start and joined by Stop. The queries run on the workers; the metrics,
// sessions and log are called from both.
//
// Ownership: borrows the queries, the metrics and the log, which must
// outlive it.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_SERVER_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_SERVER_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/mutex.h"
#include "server/console/console_access.h"
#include "server/console/console_campaigns.h"
#include "server/console/console_http.h"
#include "server/console/console_metrics.h"
#include "server/console/console_sessions.h"
#include "server/core/request_log.h"
#include "server/store/display_queries.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace AdServer {

struct ConsoleOptions {
  ListenAddress address{"127.0.0.1", 0};
  std::string token;  // empty: no token asked (loopback only)
  // Host names answered besides the address (see HostAllowed).
  std::vector<std::string> hosts;
  int session_minutes = 720;    // a sign-in's lifetime
  bool secure_cookie = false;   // the session cookie marked Secure
  std::size_t threads = 4;      // query workers
  std::size_t max_queued = 32;  // requests waiting for a worker
  // The time a request's queries may take together (then 503).
  std::chrono::milliseconds request_time_limit{5000};
  // A connection that sends or takes nothing for this long is closed: a
  // request's header lines, its body, an answer's reading, an idle
  // connection between requests.
  std::chrono::seconds read_timeout{5};
  // A request's whole header block must arrive within this, however often
  // its lines come: a client that trickles lines is cut off.
  std::chrono::milliseconds header_timeout{10000};
  std::size_t max_header_bytes = std::size_t{32} * 1024;
  std::size_t max_header_lines = 100;
  std::size_t max_connections = 256;
  std::size_t max_connections_per_address = 16;
  std::size_t max_request_body = 4096;
  std::size_t max_answer_bytes = 8 << 20;
  int refresh_seconds = 10;  // how often the page refreshes its figures
  // The zones and banners served, for the campaign pages; null: no such
  // pages. Borrowed: it must outlive the console, and be safe to call from
  // the workers at once.
  CampaignStore* campaigns = nullptr;
  // The largest banner file an upload may add (the server's banner limit).
  std::size_t max_banner_bytes = 0;
  // Why the server is not healthy, or empty when it is: /healthz answers 503
  // with it. Called on the listening thread for each check: must only read
  // atomics, never wait. Null: always healthy.
  std::function<std::string()> unhealthy;
};

class ConsoleServer {
 public:
  // `queries`: one for all workers (then a query waits for the one before),
  // or one per worker.
  ConsoleServer(DisplayQueries* queries, ConsoleMetrics* metrics, RequestLog* log,
                ConsoleOptions options);
  ConsoleServer(std::vector<DisplayQueries*> queries, ConsoleMetrics* metrics, RequestLog* log,
                ConsoleOptions options);
  // Stops first.
  ~ConsoleServer();

  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Binds the address and starts the threads; returns once the listener
  // runs. False, with `*error`, when the address cannot be bound (or a
  // non-loopback address comes without a token) or the threads cannot start.
  bool Start(std::string* error);
  // The port bound, once started.
  int port() const { return port_; }
  // Answers the requests waiting for a worker with 503, lets the queries
  // under way finish, ends the listening and joins every thread.
  void Stop();

 private:
  struct Exchange;  // one request on its way through

  friend struct ConsoleCallbacks;  // the library's callbacks, in the .cpp

  // Sends the answer of a whole request, on the listening thread: at once,
  // or after a worker has made it.
  bool Handle(MHD_Connection* connection, Exchange* exchange);
  void Completed(Exchange* exchange);
  // The answer of what needs no query: true when `*response` holds it.
  bool Route(const ConsoleRequest& request, ConsoleResponse* response);
  // With `queries` null, answers only what needs no query (true); false
  // when it needs one.
  bool Answer(const ConsoleRequest& request, DisplayQueries* queries, ConsoleResponse* response);
  // Whether the request may be answered; when not, `*response` holds the
  // refusal (401, or 429 while its address's delay runs).
  bool Authorized(const ConsoleRequest& request, ConsoleResponse* response);
  // Checks `token` from the request's address against the console's; false,
  // with the refusal in `*response`, when it is wrong or may not be checked
  // yet.
  bool CheckToken(const ConsoleRequest& request, const std::string& token,
                  ConsoleResponse* response);
  void Login(const ConsoleRequest& request, ConsoleResponse* response);
  void Logout(const ConsoleRequest& request, ConsoleResponse* response);
  // The campaign pages' checks before a worker answers: true when
  // `*response` holds the answer (404 without the pages, a sign-in asked
  // for without a session), false to queue the request.
  bool RouteCampaigns(const ConsoleRequest& request, ConsoleResponse* response);
  // The session of the request's cookie while it is valid; empty otherwise.
  std::string SessionOf(const ConsoleRequest& request);
  // How long the body of `request` may be: max_request_body, or an upload's
  // bound for a sign-in session's upload.
  std::size_t BodyBound(const ConsoleRequest& request);
  // The connections whose request's header block is still arriving, and
  // since when; the watching thread cuts off those past header_timeout.
  void OnConnection(MHD_Connection* connection, bool opened);
  void HeaderBlockBegins(MHD_Connection* connection);
  void HeaderBlockEnds(MHD_Connection* connection);
  void Watch();

  // Hands `exchange` to a worker; false when the queue is full or stopping.
  bool Queue(MHD_Connection* connection, Exchange* exchange);
  void Work(DisplayQueries* queries);

  const std::vector<DisplayQueries*> queries_;
  ConsoleMetrics* const metrics_;
  RequestLog* const log_;
  const ConsoleOptions options_;
  ConsoleSessions sessions_;
  std::unique_ptr<CampaignPages> campaigns_;  // null: no campaign pages
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;

  platform::Mutex mutex_;
  platform::CondVar queued_;
  struct Job {
    MHD_Connection* connection;
    Exchange* exchange;
  };
  std::deque<Job> jobs_ GUARDED_BY(mutex_);
  bool working_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;

  platform::Mutex watch_mutex_;
  platform::CondVar watch_changed_;
  std::unordered_map<MHD_Connection*, std::chrono::steady_clock::time_point> reading_
      GUARDED_BY(watch_mutex_);
  std::unordered_set<MHD_Connection*> open_ GUARDED_BY(watch_mutex_);
  bool watching_ GUARDED_BY(watch_mutex_) = false;
  std::thread watcher_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_SERVER_H_
