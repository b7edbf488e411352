#include "server/console/console_server.h"

#include <httplib.h>

#include <exception>
#include <system_error>
#include <utility>

#include "server/console/console_assets.h"
#include "server/console/console_charts.h"
#include "server/console/console_view.h"

namespace AdServer {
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

ConsoleRoute RouteOf(const std::string& path) {
  if (path == "/") return ConsoleRoute::kPage;
  if (path == "/login") return ConsoleRoute::kLogin;
  if (path.compare(0, 8, "/static/") == 0) return ConsoleRoute::kStatic;
  if (path.compare(0, 8, "/api/v1/") == 0) return ConsoleRoute::kApi;
  if (path.compare(0, 8, "/charts/") == 0) return ConsoleRoute::kChart;
  if (path == "/metrics") return ConsoleRoute::kMetrics;
  return ConsoleRoute::kOther;
}

// Paths that need no token: the login form and what it loads.
bool IsOpen(const std::string& path) {
  return path == "/login" || path == "/static/console.css" || path == "/static/console.js" ||
         path == "/static/icon.svg";
}

std::string Parameter(const httplib::Request& request, const char* name) {
  return request.has_param(name) ? request.get_param_value(name) : std::string();
}

int StatusOf(QueryFailure failure) { return failure == QueryFailure::kTimedOut ? 503 : 500; }

}  // namespace

ConsoleServer::ConsoleServer(DisplayQueries* queries, ConsoleMetrics* metrics, RequestLog* log,
                             ConsoleOptions options)
    : queries_(queries), metrics_(metrics), log_(log), options_(std::move(options)) {}

ConsoleServer::~ConsoleServer() { Stop(); }

bool ConsoleServer::Start(std::string* error) {
  if (options_.token.empty() && !IsLoopbackAddress(options_.address.host)) {
    *error = "the console on " + options_.address.host +
             ", which is not a loopback address, needs --http-token-file";
    return false;
  }
  http_.reset(new httplib::Server);
  const std::size_t threads = options_.threads;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http_->set_read_timeout(options_.read_timeout);
  http_->set_write_timeout(options_.write_timeout);
  http_->set_keep_alive_timeout(options_.keep_alive_timeout.count());
  http_->set_payload_max_length(options_.max_request_body);
  http_->set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}});
  Routes();
  const std::string& host = options_.address.host;
  if (options_.address.port == 0) {
    port_ = http_->bind_to_any_port(host);
  } else {
    port_ = http_->bind_to_port(host, options_.address.port) ? options_.address.port : -1;
  }
  if (port_ <= 0) {
    *error = "the console cannot listen on " + host + ":" + std::to_string(options_.address.port);
    http_.reset();
    port_ = 0;
    return false;
  }
  listener_ended_ = false;
  try {
    listener_ = std::thread([this] {
      try {
        http_->listen_after_bind();
      } catch (const std::exception&) {
        // The worker pool could not start.
      }
      listener_ended_ = true;
    });
  } catch (const std::system_error&) {
    *error = "cannot start the console's thread";
    http_.reset();
    port_ = 0;
    return false;
  }
  // The HTTP library's stop() ends only a listener it already counts as
  // running: wait for that, so that a Stop straight after Start is not lost.
  while (!http_->is_running() && !listener_ended_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (listener_ended_) {
    *error = "cannot start the console's threads";
    listener_.join();
    http_.reset();
    port_ = 0;
    return false;
  }
  return true;
}

void ConsoleServer::Stop() {
  if (http_ == nullptr) return;
  http_->stop();
  if (listener_.joinable()) listener_.join();
  http_.reset();
}

bool ConsoleServer::Authorized(const httplib::Request& request) const {
  return options_.token.empty() || CarriesToken(request.get_header_value("Authorization"),
                                                request.get_header_value("Cookie"), options_.token);
}

void ConsoleServer::Routes() {
  using httplib::Request;
  using httplib::Response;
  using httplib::Server;
  // Methods and access first, before any route sees the request.
  http_->set_pre_routing_handler([this](const Request& request, Response& response) {
    const bool login_post = request.method == "POST" && request.path == "/login";
    if (request.method != "GET" && request.method != "HEAD" && !login_post) {
      response.status = 405;
      response.set_header("Allow", request.path == "/login" ? "GET, HEAD, POST" : "GET, HEAD");
      response.set_content(ErrorJson("the console answers GET and HEAD only"), kJson);
      return Server::HandlerResponse::Handled;
    }
    if (IsOpen(request.path) || Authorized(request)) return Server::HandlerResponse::Unhandled;
    response.status = 401;
    response.set_header("WWW-Authenticate", "Bearer realm=\"quibex console\"");
    if (request.path == "/") {
      response.set_content(LoginHtml(false), kHtml);
    } else {
      response.set_content(
          ErrorJson("this console needs its access token: send \"Authorization: Bearer "
                    "TOKEN\" or sign in at /login"),
          kJson);
    }
    return Server::HandlerResponse::Handled;
  });
  http_->Get(".*",
             [this](const Request& request, Response& response) { Answer(request, &response); });
  http_->Post("/login", [this](const Request& request, Response& response) {
    if (options_.token.empty() || !request.has_param("token") ||
        !SameToken(request.get_param_value("token"), options_.token)) {
      response.status = options_.token.empty() ? 404 : 401;
      response.set_content(
          options_.token.empty() ? ErrorHtml(404, "this console has no token") : LoginHtml(true),
          kHtml);
      return;
    }
    response.status = 303;
    response.set_header("Location", "/");
    response.set_header("Set-Cookie", std::string(kConsoleCookie) + "=" + options_.token +
                                          "; Path=/; HttpOnly; SameSite=Strict");
  });
  http_->set_error_handler([](const Request& /*request*/, Response& response) {
    if (!response.body.empty()) return;
    response.set_content(
        ErrorJson(response.status == 404
                      ? "no such page"
                      : "the request was refused (" + std::to_string(response.status) + ")"),
        kJson);
  });
  http_->set_exception_handler(
      [](const Request& /*request*/, Response& response, const std::exception_ptr& /*e*/) {
        response.status = 500;
        response.set_content(ErrorJson("the console failed to answer"), kJson);
      });
  http_->set_logger([this](const Request& request, const Response& response) {
    metrics_->OnConsoleRequest(RouteOf(request.path), response.status);
    if (log_ != nullptr) {
      log_->Note("console " + request.remote_addr + " " + RequestLog::Escape(request.method) + " " +
                 RequestLog::Escape(request.path) + " " + std::to_string(response.status));
    }
  });
}

void ConsoleServer::Answer(const httplib::Request& request, httplib::Response* response) const {
  const std::string& path = request.path;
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
  const auto fail = [&](int status, const std::string& message) {
    response->status = status;
    response->set_content(page ? ErrorHtml(status, message) : ErrorJson(message),
                          page ? kHtml : kJson);
  };
  const auto send = [&](const std::string& body, const char* type) {
    if (body.size() > options_.max_answer_bytes) {
      return fail(503, "the answer would be larger than " +
                           std::to_string(options_.max_answer_bytes) +
                           " bytes: narrow the range or choose a place");
    }
    response->set_content(body, type);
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
      return;
    }
    return send(LoginHtml(false), kHtml);
  }
  if (parts == 0) return fail(404, "no such page");

  QueryFailure failure = QueryFailure::kNone;
  if (path == "/api/v1/entries") {
    EntriesView view;
    view.query = query;
    failure = queries_->Entries(query.range, query.place, query.offset,
                                query.has_after ? &query.after : nullptr, query.limit,
                                &view.entries, &view.total, &error);
    if (failure != QueryFailure::kNone) return fail(StatusOf(failure), error);
    if (query.format == ConsoleQuery::Format::kCsv) return send(EntriesCsv(view), "text/csv");
    return send(EntriesJson(view), kJson);
  }
  std::vector<TimeBucket> buckets;
  if ((parts & kQueryBucket) != 0) {
    failure = queries_->Buckets(query.range, query.place, query.bucket_ms, &buckets, &error);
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
        queries_->Summaries(query.range, query.place, kMaxSummaryRows, &rows, &truncated, &error);
    if (failure != QueryFailure::kNone) return fail(StatusOf(failure), error);
    return send(PlacesChartSvg(TotalsByPlace(rows)), kSvg);
  }
  SummaryView view;
  view.from_text = Parameter(request, "from");
  view.to_text = Parameter(request, "to");
  failure = LoadSummary(queries_, query, &view, &error);
  if (failure != QueryFailure::kNone) return fail(StatusOf(failure), error);
  if (path == "/api/v1/summary") return send(SummaryJson(view), kJson);
  send(PageHtml(view, buckets, options_.refresh_seconds), kHtml);
}

}  // namespace AdServer
