#include "server/store/display_queries.h"

#include "server/store/postgres_display_queries.h"
#include "server/store/report_store.h"
#include "server/store/sqlite_display_queries.h"

namespace AdServer {
namespace {

thread_local std::chrono::steady_clock::time_point t_request_deadline =
    std::chrono::steady_clock::time_point::max();

}  // namespace

void SetRequestDeadline(std::chrono::steady_clock::time_point deadline) {
  t_request_deadline = deadline;
}

std::chrono::steady_clock::time_point RequestDeadline() { return t_request_deadline; }

std::unique_ptr<DisplayQueries> OpenDisplayQueries(const std::string& location,
                                                   std::chrono::milliseconds time_limit,
                                                   std::string* error) {
  if (IsPostgresLocation(location))
    return PostgresDisplayQueries::Open(location, time_limit, error);
  return SqliteDisplayQueries::Open(location, time_limit, error);
}

}  // namespace AdServer
