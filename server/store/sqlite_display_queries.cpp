#include "server/store/sqlite_display_queries.h"

#include <sqlite3.h>

#include <iterator>

namespace AdServer {
namespace {

// Every statement the console runs. The time index (received_ms) serves the
// ranges over every place, the place index (place_id, received_ms) those of
// one place; both end in the table's key, so that entries come out in order
// without a sort. Parameters: ?1 from, ?2 to (excluded), ?3 the place; the
// rest as named beside each.
// Summaries, places and bars add the daily roll-ups (display_hours.h) of
// the range's whole days, ?8 to ?9 (excluded; WholeDays), the hourly ones
// of its whole hours before and after them, ?6 to ?8 and ?9 to ?7
// (WholeHours), the five-minute ones of its whole slots before and after
// those, ?10 to ?6 and ?7 to ?11 (WholeSlots), and the raw rows of its
// partial slots at either end, ?1 to ?10 and ?11 to ?2, which the indexes
// cover.
// One part of a summary per place and content name: its valid entries,
// their display time and fraction and size-ratio sums, the entries left
// out, the first and last receive time.
#define QUIBEX_ROLL_UP_PART(table, range, where)                                            \
  "SELECT place_id, content_name, valid_entries, display_ms, fraction_sum, size_ratio_sum," \
  " entries - valid_entries, first_received_ms, last_received_ms FROM " table               \
  " WHERE " range where
#define QUIBEX_RAW_PART(range, where)                                                    \
  "SELECT place_id, content_name, SUM(valid), SUM(CASE WHEN valid THEN display_ms END)," \
  " SUM(CASE WHEN valid THEN fraction END), SUM(CASE WHEN valid THEN size_ratio END),"   \
  " SUM(1 - valid), MIN(received_ms), MAX(received_ms) FROM displays WHERE " range where \
  " GROUP BY place_id, content_name"
// Every part of a range, as a table `parts`.
#define QUIBEX_PARTS(where) \
  "WITH parts(place_id, content_name, valid, display_ms, fraction, size_ratio, left_out,"         \
  " first_ms, last_ms) AS (" QUIBEX_ROLL_UP_PART("display_days", "day_ms >= ?8 AND day_ms < ?9",  \
                                                 where) " UNION ALL "                             \
  QUIBEX_ROLL_UP_PART("display_hours", "hour_ms >= ?6 AND hour_ms < ?8", where) " UNION ALL "     \
  QUIBEX_ROLL_UP_PART("display_hours", "hour_ms >= ?9 AND hour_ms < ?7", where) " UNION ALL "     \
  QUIBEX_ROLL_UP_PART("display_slots", "slot_ms >= ?10 AND slot_ms < ?6", where) " UNION ALL "    \
  QUIBEX_ROLL_UP_PART("display_slots", "slot_ms >= ?7 AND slot_ms < ?11", where) " UNION ALL "    \
  QUIBEX_RAW_PART("received_ms >= ?1 AND received_ms < ?10", where) " UNION ALL "                 \
  QUIBEX_RAW_PART("received_ms >= ?11 AND received_ms < ?2", where) ")"
#define QUIBEX_SUMMARY_PARTS(where)                                                          \
  QUIBEX_PARTS(where)                                                                        \
  " SELECT place_id, content_name, SUM(valid), SUM(display_ms), SUM(fraction) / SUM(valid)," \
  " SUM(size_ratio) / SUM(valid), SUM(left_out), MIN(first_ms), MAX(last_ms) FROM parts"

// ?4 rows.
const char kSummaries[] = QUIBEX_SUMMARY_PARTS(
    "") " GROUP BY place_id, content_name ORDER BY place_id, content_name LIMIT ?4";
const char kPlaceSummaries[] = QUIBEX_SUMMARY_PARTS(
    " AND place_id = ?3") " GROUP BY content_name ORDER BY content_name LIMIT ?4";
// ?4 places. The raw parts read the time index: left to itself the planner
// skip-scans the place index (one descent per place, even for an empty
// part) to feed the union in place order, which grows with the table.
const char kPlaces[] =
    "SELECT place_id FROM display_days WHERE day_ms >= ?8 AND day_ms < ?9"
    " UNION SELECT place_id FROM display_hours WHERE hour_ms >= ?6 AND hour_ms < ?8"
    " UNION SELECT place_id FROM display_hours WHERE hour_ms >= ?9 AND hour_ms < ?7"
    " UNION SELECT place_id FROM display_slots WHERE slot_ms >= ?10 AND slot_ms < ?6"
    " UNION SELECT place_id FROM display_slots WHERE slot_ms >= ?7 AND slot_ms < ?11"
    " UNION SELECT place_id FROM displays INDEXED BY displays_by_received"
    " WHERE received_ms >= ?1 AND received_ms < ?10"
    " UNION SELECT place_id FROM displays INDEXED BY displays_by_received"
    " WHERE received_ms >= ?11 AND received_ms < ?2"
    " ORDER BY place_id LIMIT ?4";
// ?4 the start of the first bar, ?5 a bar's length (a whole number of
// hours; the whole days are bound empty unless it is a whole number of
// days): a roll-up falls in the bar of its entries.
#define QUIBEX_BUCKET_PARTS(where)                                         \
  "SELECT bar, SUM(valid), SUM(display_ms) FROM ("                         \
  "SELECT (day_ms - ?4) / ?5 AS bar, valid_entries AS valid, display_ms"   \
  " FROM display_days WHERE day_ms >= ?8 AND day_ms < ?9" where            \
  " UNION ALL SELECT (hour_ms - ?4) / ?5, valid_entries, display_ms"       \
  " FROM display_hours WHERE hour_ms >= ?6 AND hour_ms < ?8" where         \
  " UNION ALL SELECT (hour_ms - ?4) / ?5, valid_entries, display_ms"       \
  " FROM display_hours WHERE hour_ms >= ?9 AND hour_ms < ?7" where         \
  " UNION ALL SELECT (slot_ms - ?4) / ?5, valid_entries, display_ms"       \
  " FROM display_slots WHERE slot_ms >= ?10 AND slot_ms < ?6" where        \
  " UNION ALL SELECT (slot_ms - ?4) / ?5, valid_entries, display_ms"       \
  " FROM display_slots WHERE slot_ms >= ?7 AND slot_ms < ?11" where        \
  " UNION ALL SELECT (received_ms - ?4) / ?5, 1, display_ms FROM displays" \
  " WHERE received_ms >= ?1 AND received_ms < ?10 AND valid" where         \
  " UNION ALL SELECT (received_ms - ?4) / ?5, 1, display_ms FROM displays" \
  " WHERE received_ms >= ?11 AND received_ms < ?2 AND valid" where         \
  ") GROUP BY bar HAVING SUM(valid) > 0 ORDER BY bar"
const char kBuckets[] = QUIBEX_BUCKET_PARTS("");
const char kPlaceBuckets[] = QUIBEX_BUCKET_PARTS(" AND place_id = ?3");
#undef QUIBEX_SUMMARY_PARTS
#undef QUIBEX_BUCKET_PARTS
#define QUIBEX_ENTRY_COLUMNS                                                             \
  "SELECT received_ms, place_id, content_name, display_ms, fraction, size_ratio, valid," \
  " report_time, application_id, digest, position FROM displays"

// ?4 limit, ?5 offset.
const char kEntries[] = QUIBEX_ENTRY_COLUMNS
    " WHERE received_ms >= ?1 AND received_ms < ?2"
    " ORDER BY received_ms, digest, position LIMIT ?4 OFFSET ?5";
const char kPlaceEntries[] = QUIBEX_ENTRY_COLUMNS
    " WHERE place_id = ?3 AND received_ms >= ?1 AND received_ms < ?2"
    " ORDER BY received_ms, digest, position LIMIT ?4 OFFSET ?5";
// ?4 limit; ?5, ?6, ?7 the key (receive time, digest, position) after which
// the page starts.
const char kEntriesAfter[] = QUIBEX_ENTRY_COLUMNS
    " WHERE received_ms >= ?1 AND received_ms < ?2 AND received_ms >= ?5"
    " AND (received_ms, digest, position) > (?5, ?6, ?7)"
    " ORDER BY received_ms, digest, position LIMIT ?4";
const char kPlaceEntriesAfter[] = QUIBEX_ENTRY_COLUMNS
    " WHERE place_id = ?3 AND received_ms >= ?1 AND received_ms < ?2 AND received_ms >= ?5"
    " AND (received_ms, digest, position) > (?5, ?6, ?7)"
    " ORDER BY received_ms, digest, position LIMIT ?4";
// Every entry of the range, valid or not, counted from the summaries' parts.
#define QUIBEX_COUNT(where) \
  QUIBEX_PARTS(where) " SELECT COALESCE(SUM(valid + left_out), 0) FROM parts"
const char kCount[] = QUIBEX_COUNT("");
const char kPlaceCount[] = QUIBEX_COUNT(" AND place_id = ?3");
#undef QUIBEX_COUNT
#undef QUIBEX_ROLL_UP_PART
#undef QUIBEX_RAW_PART
#undef QUIBEX_PARTS

#undef QUIBEX_ENTRY_COLUMNS

const SqliteDisplayQueries::AggregateSql kRollUpAggregates = {kSummaries, kPlaceSummaries, kPlaces,
                                                              kBuckets, kPlaceBuckets};
const char* const kEntryStatements[] = {kEntries,           kPlaceEntries, kEntriesAfter,
                                        kPlaceEntriesAfter, kCount,        kPlaceCount};

// How many virtual machine steps pass between looks at the clock.
constexpr int kProgressSteps = 1000;

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const void* bytes = sqlite3_column_blob(statement, column);
  const int length = sqlite3_column_bytes(statement, column);
  return bytes == nullptr
             ? std::string()
             : std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

}  // namespace

// One statement, bound to a range (and a place), run under the time limit.
class SqliteDisplayQueries::Query {
 public:
  Query(SqliteDisplayQueries* owner, const char* sql, const TimeRange& range,
        const std::string& place) REQUIRES(owner->mutex_)
      : owner_(owner), db_(owner->db_) {
    if (sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      statement_ = nullptr;
      return;
    }
    sqlite3_bind_int64(statement_, 1, range.from_ms);
    sqlite3_bind_int64(statement_, 2, range.to_ms);
    if (sqlite3_bind_parameter_count(statement_) >= 3) {
      sqlite3_bind_text(statement_, 3, place.data(), static_cast<int>(place.size()),
                        SQLITE_TRANSIENT);
    }
    const auto now = std::chrono::steady_clock::now();
    const auto own = now + owner_->time_limit_;
    const auto request = RequestDeadline();
    by_request_ = request < own;
    // The progress handler looks only every so many steps: a short query
    // would finish first.
    if (request <= now) rc_ = SQLITE_INTERRUPT;
    owner_->deadline_ = (by_request_ ? request : own).time_since_epoch().count();
  }
  ~Query() { sqlite3_finalize(statement_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // A parameter the statement does not name is left alone.
  void Bind(int index, std::int64_t value) {
    if (statement_ != nullptr && index <= sqlite3_bind_parameter_count(statement_)) {
      sqlite3_bind_int64(statement_, index, value);
    }
  }
  // The range's whole hours as ?6 and ?7, its whole days as ?8 and ?9 and
  // its whole slots as ?10 and ?11, for the reads that add up; no days
  // unless `days` (both ?7).
  void BindRollUps(const TimeRange& range, bool days = true) {
    const TimeRange hours = WholeHours(range);
    const TimeRange whole_days = days ? WholeDays(range) : TimeRange{hours.to_ms, hours.to_ms};
    const TimeRange slots = WholeSlots(range);
    Bind(6, hours.from_ms);
    Bind(7, hours.to_ms);
    Bind(8, whole_days.from_ms);
    Bind(9, whole_days.to_ms);
    Bind(10, slots.from_ms);
    Bind(11, slots.to_ms);
  }
  void Bind(int index, const std::string& bytes) {
    if (statement_ != nullptr) {
      sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT);
    }
  }
  // True while there is a row; false at the end or on a failure (Finish
  // tells which).
  bool Step() {
    if (statement_ == nullptr || rc_ == SQLITE_INTERRUPT) return false;
    rc_ = sqlite3_step(statement_);
    return rc_ == SQLITE_ROW;
  }
  sqlite3_stmt* row() const { return statement_; }
  QueryFailure Finish(std::string* error) {
    if (statement_ != nullptr && rc_ == SQLITE_DONE) return QueryFailure::kNone;
    if (rc_ == SQLITE_INTERRUPT) {
      *error = by_request_ ? std::string("the request's queries ran out of their time")
                           : "the query ran longer than " +
                                 std::to_string(owner_->time_limit_.count()) + " ms";
      return QueryFailure::kTimedOut;
    }
    *error = std::string("cannot read the reports: ") + sqlite3_errmsg(db_);
    return QueryFailure::kFailed;
  }

 private:
  SqliteDisplayQueries* const owner_;
  sqlite3* const db_;
  sqlite3_stmt* statement_ = nullptr;
  int rc_ = SQLITE_ERROR;
  bool by_request_ = false;  // the request's end comes before the query's own limit
};

SqliteDisplayQueries::SqliteDisplayQueries(sqlite3* db, std::chrono::milliseconds time_limit,
                                           const AggregateSql& aggregates)
    : db_(db), time_limit_(time_limit), aggregates_(aggregates) {
  sqlite3_progress_handler(db_, kProgressSteps, &SqliteDisplayQueries::OnProgress, this);
}

SqliteDisplayQueries::~SqliteDisplayQueries() {
  platform::MutexLock lock(&mutex_);
  sqlite3_close(db_);
}

std::unique_ptr<SqliteDisplayQueries> SqliteDisplayQueries::Open(
    const std::string& path, std::chrono::milliseconds time_limit, std::string* error,
    const AggregateSql* aggregates) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    *error = "cannot open the database " + path +
             " for the console: " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // A checkpoint of the server's may hold the database for a moment.
  sqlite3_busy_timeout(db, static_cast<int>(time_limit.count()));
  std::unique_ptr<SqliteDisplayQueries> queries(new SqliteDisplayQueries(
      db, time_limit, aggregates != nullptr ? *aggregates : kRollUpAggregates));
  platform::MutexLock lock(&queries->mutex_);
  for (const char* sql : queries->AllStatements()) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    sqlite3_finalize(statement);
    if (rc != SQLITE_OK) {
      *error =
          "the database " + path + " has no receive times for the console: " + sqlite3_errmsg(db);
      return nullptr;
    }
  }
  return queries;
}

std::vector<const char*> SqliteDisplayQueries::AllStatements() const {
  std::vector<const char*> all = {aggregates_.summaries, aggregates_.place_summaries,
                                  aggregates_.places, aggregates_.buckets,
                                  aggregates_.place_buckets};
  all.insert(all.end(), std::begin(kEntryStatements), std::end(kEntryStatements));
  return all;
}

int SqliteDisplayQueries::OnProgress(void* self) {
  auto* queries = static_cast<SqliteDisplayQueries*>(self);
  return std::chrono::steady_clock::now().time_since_epoch().count() > queries->deadline_ ? 1 : 0;
}

QueryFailure SqliteDisplayQueries::Summaries(const TimeRange& range, const std::string& place,
                                             std::size_t max_rows,
                                             std::vector<DisplaySummary>* rows, bool* truncated,
                                             std::string* error) {
  platform::MutexLock lock(&mutex_);
  rows->clear();
  *truncated = false;
  Query query(this, place.empty() ? aggregates_.summaries : aggregates_.place_summaries, range,
              place);
  query.Bind(4, static_cast<std::int64_t>(max_rows) + 1);
  query.BindRollUps(range);
  while (query.Step()) {
    if (rows->size() == max_rows) {
      *truncated = true;
      continue;
    }
    sqlite3_stmt* row = query.row();
    DisplaySummary s;
    s.placeId = ColumnText(row, 0);
    s.contentName = ColumnText(row, 1);
    s.count = sqlite3_column_int64(row, 2);
    s.totalDisplayMs = sqlite3_column_int64(row, 3);
    s.averageFraction = sqlite3_column_double(row, 4);
    s.averageSizeRatio = sqlite3_column_double(row, 5);
    s.leftOut = sqlite3_column_int64(row, 6);
    s.firstReceivedMs = sqlite3_column_int64(row, 7);
    s.lastReceivedMs = sqlite3_column_int64(row, 8);
    rows->push_back(std::move(s));
  }
  return query.Finish(error);
}

QueryFailure SqliteDisplayQueries::Places(const TimeRange& range, std::size_t max_places,
                                          std::vector<std::string>* places, std::string* error) {
  platform::MutexLock lock(&mutex_);
  places->clear();
  Query query(this, aggregates_.places, range, std::string());
  query.Bind(4, static_cast<std::int64_t>(max_places));
  query.BindRollUps(range);
  while (query.Step()) places->push_back(ColumnText(query.row(), 0));
  return query.Finish(error);
}

QueryFailure SqliteDisplayQueries::Buckets(const TimeRange& range, const std::string& place,
                                           std::int64_t bucket_ms, std::vector<TimeBucket>* buckets,
                                           std::string* error) {
  platform::MutexLock lock(&mutex_);
  buckets->clear();
  const std::int64_t first = range.from_ms / bucket_ms * bucket_ms;
  Query query(this, place.empty() ? aggregates_.buckets : aggregates_.place_buckets, range, place);
  query.Bind(4, first);
  query.Bind(5, bucket_ms);
  // A day's roll-up falls in one bar only when bars are whole days.
  query.BindRollUps(range, bucket_ms % kDayMs == 0);
  while (query.Step()) {
    TimeBucket b;
    b.startMs = first + sqlite3_column_int64(query.row(), 0) * bucket_ms;
    b.count = sqlite3_column_int64(query.row(), 1);
    b.totalDisplayMs = sqlite3_column_int64(query.row(), 2);
    buckets->push_back(b);
  }
  return query.Finish(error);
}

QueryFailure SqliteDisplayQueries::Entries(const TimeRange& range, const std::string& place,
                                           std::int64_t offset, const EntryKey* after,
                                           std::int64_t limit, std::vector<DisplayEntry>* entries,
                                           std::int64_t* total, std::string* error) {
  platform::MutexLock lock(&mutex_);
  entries->clear();
  {
    Query count(this, place.empty() ? kCount : kPlaceCount, range, place);
    count.BindRollUps(range);
    if (count.Step()) *total = sqlite3_column_int64(count.row(), 0);
    count.Step();
    const QueryFailure failure = count.Finish(error);
    if (failure != QueryFailure::kNone) return failure;
  }
  const char* const sql = after != nullptr ? (place.empty() ? kEntriesAfter : kPlaceEntriesAfter)
                                           : (place.empty() ? kEntries : kPlaceEntries);
  Query query(this, sql, range, place);
  query.Bind(4, limit);
  if (after != nullptr) {
    query.Bind(5, after->receivedMs);
    query.Bind(6, after->digest);
    query.Bind(7, after->position);
  } else {
    query.Bind(5, offset);
  }
  while (query.Step()) {
    sqlite3_stmt* row = query.row();
    DisplayEntry e;
    e.receivedMs = sqlite3_column_int64(row, 0);
    e.placeId = ColumnText(row, 1);
    e.contentName = ColumnText(row, 2);
    if (sqlite3_column_type(row, 3) != SQLITE_NULL) e.displayMs = sqlite3_column_int64(row, 3);
    if (sqlite3_column_type(row, 4) != SQLITE_NULL) e.fraction = sqlite3_column_double(row, 4);
    if (sqlite3_column_type(row, 5) != SQLITE_NULL) e.sizeRatio = sqlite3_column_double(row, 5);
    e.valid = sqlite3_column_int(row, 6) != 0;
    e.reportTime = ColumnText(row, 7);
    e.applicationId = ColumnText(row, 8);
    e.digest = ColumnText(row, 9);
    e.position = sqlite3_column_int64(row, 10);
    entries->push_back(std::move(e));
  }
  return query.Finish(error);
}

std::vector<std::string> SqliteDisplayQueries::QueryPlansForTesting() {
  platform::MutexLock lock(&mutex_);
  std::vector<std::string> plans;
  for (const char* sql : AllStatements()) {
    sqlite3_stmt* statement = nullptr;
    const std::string explain = std::string("EXPLAIN QUERY PLAN ") + sql;
    if (sqlite3_prepare_v2(db_, explain.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      plans.push_back(std::string("cannot explain: ") + sqlite3_errmsg(db_));
      continue;
    }
    std::string plan;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      plan += ColumnText(statement, 3) + "; ";
    }
    sqlite3_finalize(statement);
    plans.push_back(plan);
  }
  return plans;
}

}  // namespace AdServer
