#include "server/store/display_queries.h"

#include <cstdint>

#include "server/store/postgres_display_queries.h"
#include "server/store/report_store.h"
#include "server/store/sqlite_display_queries.h"

namespace AdServer {
namespace {

// The start of the period of `period_ms` that holds `ms`; 0 for any time
// before 1970, where no entry is received.
std::int64_t PeriodAtOrBefore(std::int64_t ms, std::int64_t period_ms) {
  return ms <= 0 ? 0 : ms / period_ms * period_ms;
}

// The whole periods of `period_ms` (aligned to 1970) of `range`; empty, at
// the range's end, when it holds none. The whole periods of a multiple of
// `period_ms` in the result are those of `range`.
TimeRange WholePeriods(const TimeRange& range, std::int64_t period_ms) {
  const TimeRange none{range.to_ms, range.to_ms};
  const std::int64_t from = PeriodAtOrBefore(range.from_ms, period_ms);
  // The first period that starts in the range (no overflow: a start past
  // the last period that fits has no whole period after it).
  if (from < range.from_ms && from > INT64_MAX - period_ms) return none;
  const std::int64_t first = from < range.from_ms ? from + period_ms : from;
  const std::int64_t end = PeriodAtOrBefore(range.to_ms, period_ms);
  if (first >= end) return none;
  return {first, end};
}

thread_local std::chrono::steady_clock::time_point t_request_deadline =
    std::chrono::steady_clock::time_point::max();

}  // namespace

void SetRequestDeadline(std::chrono::steady_clock::time_point deadline) {
  t_request_deadline = deadline;
}

std::chrono::steady_clock::time_point RequestDeadline() { return t_request_deadline; }

TimeRange WholeSlots(const TimeRange& range) { return WholePeriods(range, kSlotMs); }

TimeRange WholeHours(const TimeRange& range) { return WholePeriods(WholeSlots(range), kHourMs); }

TimeRange WholeDays(const TimeRange& range) { return WholePeriods(WholeHours(range), kDayMs); }

std::unique_ptr<DisplayQueries> OpenDisplayQueries(const std::string& location,
                                                   std::chrono::milliseconds time_limit,
                                                   std::string* error) {
  if (IsPostgresLocation(location))
    return PostgresDisplayQueries::Open(location, time_limit, error);
  return SqliteDisplayQueries::Open(location, time_limit, error);
}

}  // namespace AdServer
