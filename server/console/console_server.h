// AdServer::ConsoleServer: the operator console, an HTTP listener of its own
// beside the ad protocol's connections (cpp-httplib underneath, which does
// all the HTTP).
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
//
// Query parameters: console_query.h; a bad one is answered with 400 and a
// message that names it. HEAD works wherever GET does; any other method but
// the login's POST gets 405. Every answer carries a Content-Security-Policy
// that allows only the server's own script, style and images, and no inline
// script. Access: console_access.h.
//
// Limits: the options below bound how long a request may take to arrive and
// its answer to leave, how long a query may run (then 503), a request body
// (only the login has one) and the size of an answer (then 503).
//
// Threads: one listening thread and a pool of `threads` workers that answer
// requests, all started by Start and joined by Stop. The queries, the
// metrics and the log are called from the workers.
//
// Ownership: borrows the queries, the metrics and the log, which must
// outlive it.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_SERVER_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "server/console/console_access.h"
#include "server/console/console_metrics.h"
#include "server/core/request_log.h"
#include "server/store/display_queries.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace AdServer {

struct ConsoleOptions {
  ListenAddress address{"127.0.0.1", 0};
  std::string token;  // empty: no token asked (loopback only)
  std::size_t threads = 4;
  std::chrono::seconds read_timeout{5};        // for each read of a request
  std::chrono::seconds write_timeout{5};       // for each write of an answer
  std::chrono::seconds keep_alive_timeout{5};  // idle between requests
  std::size_t max_request_body = 4096;
  std::size_t max_answer_bytes = 8 << 20;
  int refresh_seconds = 10;  // how often the page refreshes its figures
};

class ConsoleServer {
 public:
  ConsoleServer(DisplayQueries* queries, ConsoleMetrics* metrics, RequestLog* log,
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
  // Ends the listening, lets the requests under way finish and joins every
  // thread.
  void Stop();

 private:
  void Routes();
  void Answer(const httplib::Request& request, httplib::Response* response) const;
  bool Authorized(const httplib::Request& request) const;

  DisplayQueries* const queries_;
  ConsoleMetrics* const metrics_;
  RequestLog* const log_;
  const ConsoleOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::thread listener_;
  std::atomic<bool> listener_ended_{false};  // set by the listening thread as it returns
  int port_ = 0;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_SERVER_H_
