#include "server/store/display_queries.h"

#include <cstdint>

#include "server/store/postgres_display_queries.h"
#include "server/store/report_store.h"
#include "server/store/sqlite_display_queries.h"

namespace AdServer {
namespace {

// The start of the hour that holds `ms`; 0 for any time before 1970, where
// no entry is received.
std::int64_t HourAtOrBefore(std::int64_t ms) { return ms <= 0 ? 0 : ms / kHourMs * kHourMs; }

thread_local std::chrono::steady_clock::time_point t_request_deadline =
    std::chrono::steady_clock::time_point::max();

}  // namespace

void SetRequestDeadline(std::chrono::steady_clock::time_point deadline) {
  t_request_deadline = deadline;
}

std::chrono::steady_clock::time_point RequestDeadline() { return t_request_deadline; }

TimeRange WholeHours(const TimeRange& range) {
  const std::int64_t from = HourAtOrBefore(range.from_ms);
  // The first hour that starts in the range, or at 0 (no overflow: a start
  // past the last hour that fits has no whole hour after it).
  const bool past = from < range.from_ms && from > INT64_MAX - kHourMs;
  const std::int64_t first = from >= range.from_ms || past ? from : from + kHourMs;
  const std::int64_t end = HourAtOrBefore(range.to_ms);
  if (past || first >= end) return {range.to_ms, range.to_ms};
  return {first, end};
}

TimeRange WholeDays(const TimeRange& range) {
  const TimeRange hours = WholeHours(range);
  const TimeRange none{hours.to_ms, hours.to_ms};
  if (hours.from_ms >= hours.to_ms) return none;
  // Both ends are hours at or after 0, the end past the start: the first
  // day that starts in them, unless it would pass the largest time.
  const std::int64_t from = hours.from_ms / kDayMs * kDayMs;
  if (from < hours.from_ms && from > INT64_MAX - kDayMs) return none;
  const std::int64_t first = from < hours.from_ms ? from + kDayMs : from;
  const std::int64_t end = hours.to_ms / kDayMs * kDayMs;
  if (first >= end) return none;
  return {first, end};
}

std::unique_ptr<DisplayQueries> OpenDisplayQueries(const std::string& location,
                                                   std::chrono::milliseconds time_limit,
                                                   std::string* error) {
  if (IsPostgresLocation(location))
    return PostgresDisplayQueries::Open(location, time_limit, error);
  return SqliteDisplayQueries::Open(location, time_limit, error);
}

}  // namespace AdServer
