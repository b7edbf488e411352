// AdServer::DisplayQueries: what the console reads from the report store,
// by the server's receive time of each display report entry. The SQLite
// backend is SqliteDisplayQueries, the PostgreSQL one PostgresDisplayQueries:
// the same queries with the same meaning and results; OpenDisplayQueries
// picks the one for a store's location.
//
// A display report entry is what a message carries for one place and
// content name over one run of the plug-in; the console counts entries, as
// there is no count of showings on the wire. As in the server's own
// summaries, entries whose numbers are not valid (display_values.h) are
// left out of the counts and sums, and counted apart.
//
// Thread safety: every operation may be called from any number of threads
// at once. Failures: every operation returns kFailed or kTimedOut (a query
// that ran past its time limit) with the reason in `*error`.
#ifndef QUIBEX_SERVER_STORE_DISPLAY_QUERIES_H_
#define QUIBEX_SERVER_STORE_DISPLAY_QUERIES_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AdServer {

constexpr std::int64_t kHourMs = std::int64_t{3600} * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// Receive times from `from_ms` (included) to `to_ms` (excluded), in
// milliseconds since 1970 UTC.
struct TimeRange {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
};

constexpr std::int64_t kSlotMs = std::int64_t{300} * 1000;

// The whole five-minute slots of a range, [from_ms, to_ms): the readers
// take them from the roll-ups (display_hours.h) and read the raw rows only
// before from_ms and from to_ms on. Empty (both at the range's end) for a
// range that holds no whole slot, which is then read from its rows alone.
TimeRange WholeSlots(const TimeRange& range);

// The whole UTC hours of a range, within its whole slots: the readers take
// them from the hourly roll-ups, and the whole slots before from_ms and
// from to_ms on from the five-minute ones. Empty (both at
// WholeSlots(range).to_ms) for a range that holds no whole hour.
TimeRange WholeHours(const TimeRange& range);

// The whole UTC days of a range, within its whole hours: the readers take
// them from the daily roll-ups, and the whole hours before from_ms and from
// to_ms on from the hourly ones. Empty (both at WholeHours(range).to_ms)
// for a range that holds no whole day, whose whole hours are then all read
// from the hourly roll-ups.
TimeRange WholeDays(const TimeRange& range);

// Where an entry stands in the order of the entries: its receive time, then
// its message's digest and its place in the message.
struct EntryKey {
  std::int64_t receivedMs = 0;
  std::string digest;  // 32 bytes
  std::int64_t position = 0;
};

// The recorded entries of one place and content name in a range: the row of
// "quibex-server reports" and of the console's summary.
struct DisplaySummary {
  std::string placeId;
  std::string contentName;
  std::int64_t count = 0;           // valid display report entries
  std::int64_t totalDisplayMs = 0;  // sum of their display times
  double averageFraction = 0;       // mean of their average fractions
  double averageSizeRatio = 0;      // mean of their average size ratios
  std::int64_t leftOut = 0;         // entries received but not valid (display_values.h)
  std::int64_t firstReceivedMs = 0;
  std::int64_t lastReceivedMs = 0;
};

// The valid entries received in one bar of the time chart.
struct TimeBucket {
  std::int64_t startMs = 0;
  std::int64_t count = 0;
  std::int64_t totalDisplayMs = 0;
};

// One display report entry as recorded, valid or not.
struct DisplayEntry {
  std::int64_t receivedMs = 0;
  std::string placeId;
  std::string contentName;
  // The numbers read from the client's texts; empty where a text is none.
  std::optional<std::int64_t> displayMs;
  std::optional<double> fraction;
  std::optional<double> sizeRatio;
  bool valid = false;
  std::string reportTime;  // the client's text, as it came
  std::string applicationId;
  // With receivedMs, the entry's key (console_query.h).
  std::string digest;
  std::int64_t position = 0;
};

enum class QueryFailure { kNone, kFailed, kTimedOut };

class DisplayQueries {
 public:
  virtual ~DisplayQueries() = default;

  // Per place and content name in `range` (of `place` only unless it is
  // empty), sorted by place then content name; at most `max_rows` rows,
  // `*truncated` telling whether there were more.
  virtual QueryFailure Summaries(const TimeRange& range, const std::string& place,
                                 std::size_t max_rows, std::vector<DisplaySummary>* rows,
                                 bool* truncated, std::string* error) = 0;
  // The places with entries in `range`, sorted; at most `max_places`.
  virtual QueryFailure Places(const TimeRange& range, std::size_t max_places,
                              std::vector<std::string>* places, std::string* error) = 0;
  // Bars of `bucket_ms` (an hour or a day, aligned to UTC) over `range`,
  // sorted, only those that hold valid entries.
  virtual QueryFailure Buckets(const TimeRange& range, const std::string& place,
                               std::int64_t bucket_ms, std::vector<TimeBucket>* buckets,
                               std::string* error) = 0;
  // Entries in `range` by receive time (then by key), `limit` of them:
  // those after the entry with key `*after` when it is given, otherwise from
  // `offset` on; `*total` gets how many the range holds.
  virtual QueryFailure Entries(const TimeRange& range, const std::string& place,
                               std::int64_t offset, const EntryKey* after, std::int64_t limit,
                               std::vector<DisplayEntry>* entries, std::int64_t* total,
                               std::string* error) = 0;
};

// The end of the request that the calling thread's next queries answer
// (time_point::max(): no end): a query on that thread runs at most until then
// as well as within its own time limit, and one begun later times out at
// once, so that a request of several queries keeps to one budget (on
// PostgreSQL the session's statement_timeout is lowered for a statement
// that has less time left than its own limit).
void SetRequestDeadline(std::chrono::steady_clock::time_point deadline);
std::chrono::steady_clock::time_point RequestDeadline();

// The statements of the reads that add entries up, in a backend's SQL: the
// server's read the roll-ups; the store's tests give the raw-row
// statements they are compared with (testing/raw_row_queries.h).
struct DisplayAggregateSql {
  const char* summaries;
  const char* place_summaries;
  const char* places;
  const char* buckets;
  const char* place_buckets;
};

// The queries on the report store at `location`, as ReportStore::Open reads
// it (report_store.h): a SQLite file or a postgresql:// URI. Null, with
// `*error`, when that backend's Open refuses it.
std::unique_ptr<DisplayQueries> OpenDisplayQueries(const std::string& location,
                                                   std::chrono::milliseconds time_limit,
                                                   std::string* error);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_DISPLAY_QUERIES_H_
