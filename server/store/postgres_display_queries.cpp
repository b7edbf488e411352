#include "server/store/postgres_display_queries.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "server/store/postgres_connection.h"

namespace AdServer {
namespace {

// Every statement the console runs, prepared on each connection. The time
// index (received_ms) serves the ranges over every place, the place index
// (place_id, received_ms) those of one place. Every statement takes the
// same thirteen parameters, so that one binding serves them all: $1 from,
// $2 to (excluded), $3 the place, $4, $5, $6, $7 as named beside each, $8,
// $9 the range's whole hours (WholeHours), $10, $11 its whole days
// (WholeDays) and $12, $13 its whole five-minute slots (WholeSlots):
// summaries, places, bars and counts add the daily roll-ups
// (display_hours.h, summed over writers) of $10 to $11, the hourly ones of
// $8 to $10 and $11 to $9, the five-minute ones of $12 to $8 and $9 to $13
// and the raw rows of the partial slots at either end, $1 to $12 and $13 to
// $2, which the indexes cover.
#define QUIBEX_ROLL_UP_PART(table, range, where)                         \
  "SELECT place_id, content_name, valid_entries AS valid, display_ms,"   \
  " fraction_sum AS fraction, size_ratio_sum AS size_ratio,"             \
  " entries - valid_entries AS left_out, first_received_ms AS first_ms," \
  " last_received_ms AS last_ms FROM " table " WHERE " range where
#define QUIBEX_RAW_PART(range, where)                                          \
  "SELECT place_id, content_name, COUNT(*) FILTER (WHERE valid),"              \
  " SUM(display_ms) FILTER (WHERE valid), SUM(fraction) FILTER (WHERE valid)," \
  " SUM(size_ratio) FILTER (WHERE valid), COUNT(*) FILTER (WHERE NOT valid),"  \
  " MIN(received_ms), MAX(received_ms) FROM displays WHERE " range where       \
  " GROUP BY place_id, content_name"
// Every part of a range, as a table `parts`.
#define QUIBEX_PARTS(where) \
  "(" QUIBEX_ROLL_UP_PART("display_days", "day_ms >= $10 AND day_ms < $11", where)           \
  " UNION ALL "                                                                              \
  QUIBEX_ROLL_UP_PART("display_hours", "hour_ms >= $8 AND hour_ms < $10", where)             \
  " UNION ALL "                                                                              \
  QUIBEX_ROLL_UP_PART("display_hours", "hour_ms >= $11 AND hour_ms < $9", where)             \
  " UNION ALL "                                                                              \
  QUIBEX_ROLL_UP_PART("display_slots", "slot_ms >= $12 AND slot_ms < $8", where)             \
  " UNION ALL "                                                                              \
  QUIBEX_ROLL_UP_PART("display_slots", "slot_ms >= $9 AND slot_ms < $13", where)             \
  " UNION ALL " QUIBEX_RAW_PART("received_ms >= $1 AND received_ms < $12", where)            \
  " UNION ALL " QUIBEX_RAW_PART("received_ms >= $13 AND received_ms < $2", where) ") parts"
#define QUIBEX_SUMMARY_PARTS(where)                                                          \
  "SELECT place_id, content_name, SUM(valid)::bigint, COALESCE(SUM(display_ms), 0)::bigint," \
  " SUM(fraction) / NULLIF(SUM(valid), 0)::float8,"                                          \
  " SUM(size_ratio) / NULLIF(SUM(valid), 0)::float8, SUM(left_out)::bigint,"                 \
  " MIN(first_ms), MAX(last_ms) FROM " QUIBEX_PARTS(where)
#define QUIBEX_BUCKET_PARTS(where)                                                         \
  "SELECT bar, SUM(valid)::bigint, COALESCE(SUM(display_ms), 0)::bigint FROM ("            \
  "SELECT (day_ms - $4) / $5 AS bar, valid_entries AS valid, display_ms FROM display_days" \
  " WHERE day_ms >= $10 AND day_ms < $11" where                                            \
  " UNION ALL SELECT (hour_ms - $4) / $5, valid_entries, display_ms FROM display_hours"    \
  " WHERE hour_ms >= $8 AND hour_ms < $10" where                                           \
  " UNION ALL SELECT (hour_ms - $4) / $5, valid_entries, display_ms FROM display_hours"    \
  " WHERE hour_ms >= $11 AND hour_ms < $9" where                                           \
  " UNION ALL SELECT (slot_ms - $4) / $5, valid_entries, display_ms FROM display_slots"    \
  " WHERE slot_ms >= $12 AND slot_ms < $8" where                                           \
  " UNION ALL SELECT (slot_ms - $4) / $5, valid_entries, display_ms FROM display_slots"    \
  " WHERE slot_ms >= $9 AND slot_ms < $13" where                                           \
  " UNION ALL SELECT (received_ms - $4) / $5, 1, display_ms FROM displays"                 \
  " WHERE received_ms >= $1 AND received_ms < $12 AND valid" where                         \
  " UNION ALL SELECT (received_ms - $4) / $5, 1, display_ms FROM displays"                 \
  " WHERE received_ms >= $13 AND received_ms < $2 AND valid" where                         \
  ") parts GROUP BY bar HAVING SUM(valid) > 0 ORDER BY bar"
#define QUIBEX_ENTRY_COLUMNS                                                             \
  "SELECT received_ms, place_id, content_name, display_ms, fraction, size_ratio, valid," \
  " report_time, application_id, digest, position FROM displays"

struct Statement {
  const char* name;
  const char* sql;
};

// $4 rows.
const char kSummaries[] = QUIBEX_SUMMARY_PARTS(
    "") " GROUP BY place_id, content_name ORDER BY place_id, content_name LIMIT $4";
const char kPlaceSummaries[] = QUIBEX_SUMMARY_PARTS(
    " AND place_id = $3") " GROUP BY place_id, content_name ORDER BY content_name LIMIT $4";
// $4 places.
const char kPlaces[] =
    "SELECT place_id FROM display_days WHERE day_ms >= $10 AND day_ms < $11"
    " UNION SELECT place_id FROM display_hours WHERE hour_ms >= $8 AND hour_ms < $10"
    " UNION SELECT place_id FROM display_hours WHERE hour_ms >= $11 AND hour_ms < $9"
    " UNION SELECT place_id FROM display_slots WHERE slot_ms >= $12 AND slot_ms < $8"
    " UNION SELECT place_id FROM display_slots WHERE slot_ms >= $9 AND slot_ms < $13"
    " UNION SELECT place_id FROM displays WHERE received_ms >= $1 AND received_ms < $12"
    " UNION SELECT place_id FROM displays WHERE received_ms >= $13 AND received_ms < $2"
    " ORDER BY place_id LIMIT $4";
// $4 the start of the first bar, $5 a bar's length (a whole number of
// hours; the whole days are bound empty unless it is a whole number of
// days): a roll-up falls in the bar of its entries.
const char kBuckets[] = QUIBEX_BUCKET_PARTS("");
const char kPlaceBuckets[] = QUIBEX_BUCKET_PARTS(" AND place_id = $3");

// $4 limit, $5 offset.
const Statement kEntries = {"console_entries", QUIBEX_ENTRY_COLUMNS
                            " WHERE received_ms >= $1 AND received_ms < $2"
                            " ORDER BY received_ms, digest, position LIMIT $4 OFFSET $5"};
const Statement kPlaceEntries = {"console_place_entries", QUIBEX_ENTRY_COLUMNS
                                 " WHERE place_id = $3 AND received_ms >= $1 AND received_ms < $2"
                                 " ORDER BY received_ms, digest, position LIMIT $4 OFFSET $5"};
// $4 limit; $5, $6, $7 the key (receive time, digest, position) after which
// the page starts.
const Statement kEntriesAfter = {"console_entries_after", QUIBEX_ENTRY_COLUMNS
                                 " WHERE received_ms >= $1 AND received_ms < $2"
                                 " AND received_ms >= $5"
                                 " AND (received_ms, digest, position) > ($5, $6, $7)"
                                 " ORDER BY received_ms, digest, position LIMIT $4"};
const Statement kPlaceEntriesAfter = {
    "console_place_entries_after", QUIBEX_ENTRY_COLUMNS
    " WHERE place_id = $3 AND received_ms >= $1 AND received_ms < $2 AND received_ms >= $5"
    " AND (received_ms, digest, position) > ($5, $6, $7)"
    " ORDER BY received_ms, digest, position LIMIT $4"};
// Every entry of the range, valid or not, counted from the summaries' parts.
#define QUIBEX_COUNT(where) \
  "SELECT COALESCE(SUM(valid + left_out), 0)::bigint FROM " QUIBEX_PARTS(where)
const Statement kCount = {"console_count", QUIBEX_COUNT("")};
const Statement kPlaceCount = {"console_place_count", QUIBEX_COUNT(" AND place_id = $3")};
#undef QUIBEX_COUNT

#undef QUIBEX_ROLL_UP_PART
#undef QUIBEX_RAW_PART
#undef QUIBEX_SUMMARY_PARTS
#undef QUIBEX_PARTS
#undef QUIBEX_BUCKET_PARTS
#undef QUIBEX_ENTRY_COLUMNS

const PostgresDisplayQueries::AggregateSql kRollUpAggregates = {kSummaries, kPlaceSummaries,
                                                                kPlaces, kBuckets, kPlaceBuckets};

// The aggregate reads' names, in AggregateSql's order.
const char* const kAggregateNames[] = {"console_summaries", "console_place_summaries",
                                       "console_places", "console_buckets",
                                       "console_place_buckets"};
const Statement* const kEntryStatements[] = {&kEntries,           &kPlaceEntries, &kEntriesAfter,
                                             &kPlaceEntriesAfter, &kCount,        &kPlaceCount};

// The parameters' types (pg_type's oids): int8, int8, bytea, int8, int8,
// bytea, then int8; a statement leaves out those it does not name.
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
const Oid kParameterTypes[] = {kInt8, kInt8, kBytea, kInt8, kInt8, kBytea, kInt8,
                               kInt8, kInt8, kInt8,  kInt8, kInt8, kInt8};
constexpr int kParameterCount = static_cast<int>(std::size(kParameterTypes));

// The aggregate reads of `aggregates` under their names, then the others.
std::vector<Statement> AllStatements(const PostgresDisplayQueries::AggregateSql& aggregates) {
  const char* const sql[] = {aggregates.summaries, aggregates.place_summaries, aggregates.places,
                             aggregates.buckets, aggregates.place_buckets};
  std::vector<Statement> all;
  for (std::size_t i = 0; i < std::size(sql); ++i) all.push_back({kAggregateNames[i], sql[i]});
  for (const Statement* statement : kEntryStatements) all.push_back(*statement);
  return all;
}
enum Aggregate { kAllSummaries, kOnePlaceSummaries, kAllPlaces, kAllBuckets, kOnePlaceBuckets };

// PostgreSQL's code for a statement cancelled, here by statement_timeout.
const char kQueryCanceled[] = "57014";

using Result = PgResult;

// An int8 parameter.
std::string Int8(std::int64_t value) { return PgBigEndian(static_cast<std::uint64_t>(value), 8); }

bool IsNull(const PGresult* result, int row, int column) {
  return PQgetisnull(result, row, column) != 0;
}

}  // namespace

// One statement's parameters, in binary form: the range, the place and two
// numbers, as each statement above names them.
class PostgresDisplayQueries::Query {
 public:
  Query(const TimeRange& range, const std::string& place, std::int64_t fourth = 0,
        std::int64_t fifth = 0, const std::string& sixth = std::string(), std::int64_t seventh = 0)
      : values_{Int8(range.from_ms),
                Int8(range.to_ms),
                place,
                Int8(fourth),
                Int8(fifth),
                sixth,
                Int8(seventh),
                Int8(WholeHours(range).from_ms),
                Int8(WholeHours(range).to_ms),
                Int8(WholeDays(range).from_ms),
                Int8(WholeDays(range).to_ms),
                Int8(WholeSlots(range).from_ms),
                Int8(WholeSlots(range).to_ms)} {}

  // Binds no whole days: the whole hours are all read from the hourly
  // roll-ups.
  void WithoutDays() { values_[9] = values_[10] = values_[8]; }

  // Runs `statement` on `owner`'s connection, connected first when it is
  // not; its rows in `*rows`, or the failure with `*error`.
  QueryFailure Run(PostgresDisplayQueries* owner, const Statement& statement, Result* rows,
                   std::string* error) const REQUIRES(owner->mutex_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= RequestDeadline()) {
      *error = "the request's queries ran out of their time";
      return QueryFailure::kTimedOut;
    }
    // The statement's own limit, or less when the request has less left.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(RequestDeadline() - now);
    const std::chrono::milliseconds limit = std::min(left, owner->time_limit_);
    if (!owner->EnsureConnected(error)) return QueryFailure::kFailed;
    const QueryFailure failure =
        RunOnce(owner->conn_, statement, limit, owner->time_limit_, rows, error);
    if (failure == QueryFailure::kNone || PQstatus(owner->conn_) == CONNECTION_OK) return failure;
    // The connection was lost since the last query (the database server
    // restarted, say): the statements only read, so one more try on a new
    // connection answers as soon as the database is back.
    if (!owner->EnsureConnected(error)) return QueryFailure::kFailed;
    return RunOnce(owner->conn_, statement, limit, owner->time_limit_, rows, error);
  }

 private:
  // Runs `statement` within `limit`: the session's statement_timeout is
  // `session_limit`, lowered for this statement alone when `limit` is less.
  QueryFailure RunOnce(PGconn* conn, const Statement& statement, std::chrono::milliseconds limit,
                       std::chrono::milliseconds session_limit, Result* rows,
                       std::string* error) const {
    const bool lowered = limit < session_limit;
    if (lowered) SetStatementTimeout(conn, limit);
    const char* pointers[kParameterCount];
    int lengths[kParameterCount];
    int formats[kParameterCount];
    for (int i = 0; i < kParameterCount; ++i) {
      pointers[i] = values_[i].data();
      lengths[i] = static_cast<int>(values_[i].size());
      formats[i] = 1;
    }
    rows->reset(
        PQexecPrepared(conn, statement.name, kParameterCount, pointers, lengths, formats, 1));
    if (lowered) SetStatementTimeout(conn, session_limit);
    if (PQresultStatus(rows->get()) == PGRES_TUPLES_OK) return QueryFailure::kNone;
    const char* state = PQresultErrorField(rows->get(), PG_DIAG_SQLSTATE);
    if (state != nullptr && std::strcmp(state, kQueryCanceled) == 0) {
      *error = lowered ? std::string("the request's queries ran out of their time")
                       : "the query ran longer than " + std::to_string(limit.count()) + " ms";
      return QueryFailure::kTimedOut;
    }
    *error = "cannot read the reports: " + PgErrorText(conn);
    return QueryFailure::kFailed;
  }

  // A failure shows in the statement that follows on the same connection.
  static void SetStatementTimeout(PGconn* conn, std::chrono::milliseconds limit) {
    const std::string set =
        "SET statement_timeout = " + std::to_string(std::max<std::int64_t>(1, limit.count()));
    Result result(PQexec(conn, set.c_str()));
  }

  std::string values_[kParameterCount];
};

PostgresDisplayQueries::PostgresDisplayQueries(std::string uri,
                                               std::chrono::milliseconds time_limit,
                                               const AggregateSql& aggregates)
    : uri_(std::move(uri)), time_limit_(time_limit), aggregates_(aggregates) {}

PostgresDisplayQueries::~PostgresDisplayQueries() {
  platform::MutexLock lock(&mutex_);
  PQfinish(conn_);
}

std::unique_ptr<PostgresDisplayQueries> PostgresDisplayQueries::Open(
    const std::string& uri, std::chrono::milliseconds time_limit, std::string* error,
    const AggregateSql* aggregates) {
  if (!CheckPostgresUri(uri, error)) return nullptr;
  std::unique_ptr<PostgresDisplayQueries> queries(new PostgresDisplayQueries(
      uri, time_limit, aggregates != nullptr ? *aggregates : kRollUpAggregates));
  platform::MutexLock lock(&queries->mutex_);
  std::string why;
  if (queries->Connect(&why) == Connection::kUnusable) {
    *error = "the database " + uri + " has no receive times for the console: " + why;
    return nullptr;
  }
  return queries;
}

Connection PostgresDisplayQueries::Connect(std::string* error) {
  // A connection that cannot be made within the time limit (at least 2 s,
  // libpq's least) fails the query.
  const int timeout_s =
      static_cast<int>(std::max<std::int64_t>(2, (time_limit_.count() + 999) / 1000));
  PGconn* conn = PgConnect(uri_, timeout_s, "quibex-server console", error);
  if (conn == nullptr) return Connection::kUnreachable;
  // statement_timeout 0 would mean no limit at all. Each run is planned for
  // its own range: a plan made once for any range (PostgreSQL's generic
  // plan, which it turns to after a few runs) reads a range that holds most
  // of the table through the time index, several times slower.
  const std::string settings =
      "SET default_transaction_read_only = on; SET plan_cache_mode = force_custom_plan;"
      " SET statement_timeout = " +
      std::to_string(std::max<std::int64_t>(1, time_limit_.count()));
  Result set(PQexec(conn, settings.c_str()));
  bool ok = PQresultStatus(set.get()) == PGRES_COMMAND_OK;
  for (const Statement& statement : AllStatements(aggregates_)) {
    if (!ok) break;
    Result prepared(
        PQprepare(conn, statement.name, statement.sql, kParameterCount, kParameterTypes));
    ok = PQresultStatus(prepared.get()) == PGRES_COMMAND_OK;
  }
  if (ok) {
    conn_ = conn;
    return Connection::kMade;
  }
  *error = PgErrorText(conn);
  const bool lost = PQstatus(conn) != CONNECTION_OK;
  PQfinish(conn);
  return lost ? Connection::kUnreachable : Connection::kUnusable;
}

bool PostgresDisplayQueries::EnsureConnected(std::string* error) {
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return true;
  PQfinish(conn_);
  conn_ = nullptr;
  std::string why;
  if (Connect(&why) == Connection::kMade) return true;
  *error = "cannot read the reports: the database is away (" + why + ")";
  return false;
}

namespace {

Statement AggregateOf(const PostgresDisplayQueries::AggregateSql& aggregates, int index) {
  return AllStatements(aggregates)[static_cast<std::size_t>(index)];
}

}  // namespace

QueryFailure PostgresDisplayQueries::Summaries(const TimeRange& range, const std::string& place,
                                               std::size_t max_rows,
                                               std::vector<DisplaySummary>* rows, bool* truncated,
                                               std::string* error) {
  platform::MutexLock lock(&mutex_);
  rows->clear();
  *truncated = false;
  Result result;
  const QueryFailure failure =
      Query(range, place, static_cast<std::int64_t>(max_rows) + 1)
          .Run(this, AggregateOf(aggregates_, place.empty() ? kAllSummaries : kOnePlaceSummaries),
               &result, error);
  if (failure != QueryFailure::kNone) return failure;
  const PGresult* r = result.get();
  const int count = PQntuples(r);
  *truncated = static_cast<std::size_t>(count) > max_rows;
  for (int row = 0; row < count && static_cast<std::size_t>(row) < max_rows; ++row) {
    DisplaySummary s;
    s.placeId = PgBytes(r, row, 0);
    s.contentName = PgBytes(r, row, 1);
    s.count = PgInt(r, row, 2);
    s.totalDisplayMs = PgInt(r, row, 3);
    s.averageFraction = PgReal(r, row, 4);
    s.averageSizeRatio = PgReal(r, row, 5);
    s.leftOut = PgInt(r, row, 6);
    s.firstReceivedMs = PgInt(r, row, 7);
    s.lastReceivedMs = PgInt(r, row, 8);
    rows->push_back(std::move(s));
  }
  return QueryFailure::kNone;
}

QueryFailure PostgresDisplayQueries::Places(const TimeRange& range, std::size_t max_places,
                                            std::vector<std::string>* places, std::string* error) {
  platform::MutexLock lock(&mutex_);
  places->clear();
  Result result;
  const QueryFailure failure = Query(range, std::string(), static_cast<std::int64_t>(max_places))
                                   .Run(this, AggregateOf(aggregates_, kAllPlaces), &result, error);
  if (failure != QueryFailure::kNone) return failure;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    places->push_back(PgBytes(result.get(), row, 0));
  }
  return QueryFailure::kNone;
}

QueryFailure PostgresDisplayQueries::Buckets(const TimeRange& range, const std::string& place,
                                             std::int64_t bucket_ms,
                                             std::vector<TimeBucket>* buckets, std::string* error) {
  platform::MutexLock lock(&mutex_);
  buckets->clear();
  const std::int64_t first = range.from_ms / bucket_ms * bucket_ms;
  Query query(range, place, first, bucket_ms);
  // A day's roll-up falls in one bar only when bars are whole days.
  if (bucket_ms % kDayMs != 0) query.WithoutDays();
  Result result;
  const QueryFailure failure =
      query.Run(this, AggregateOf(aggregates_, place.empty() ? kAllBuckets : kOnePlaceBuckets),
                &result, error);
  if (failure != QueryFailure::kNone) return failure;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    TimeBucket b;
    b.startMs = first + PgInt(result.get(), row, 0) * bucket_ms;
    b.count = PgInt(result.get(), row, 1);
    b.totalDisplayMs = PgInt(result.get(), row, 2);
    buckets->push_back(b);
  }
  return QueryFailure::kNone;
}

QueryFailure PostgresDisplayQueries::Entries(const TimeRange& range, const std::string& place,
                                             std::int64_t offset, const EntryKey* after,
                                             std::int64_t limit, std::vector<DisplayEntry>* entries,
                                             std::int64_t* total, std::string* error) {
  platform::MutexLock lock(&mutex_);
  entries->clear();
  Result counted;
  QueryFailure failure =
      Query(range, place).Run(this, place.empty() ? kCount : kPlaceCount, &counted, error);
  if (failure != QueryFailure::kNone) return failure;
  *total = PQntuples(counted.get()) == 1 ? PgInt(counted.get(), 0, 0) : 0;
  Result result;
  if (after != nullptr) {
    failure = Query(range, place, limit, after->receivedMs, after->digest, after->position)
                  .Run(this, place.empty() ? kEntriesAfter : kPlaceEntriesAfter, &result, error);
  } else {
    failure = Query(range, place, limit, offset)
                  .Run(this, place.empty() ? kEntries : kPlaceEntries, &result, error);
  }
  if (failure != QueryFailure::kNone) return failure;
  const PGresult* r = result.get();
  for (int row = 0; row < PQntuples(r); ++row) {
    DisplayEntry e;
    e.receivedMs = PgInt(r, row, 0);
    e.placeId = PgBytes(r, row, 1);
    e.contentName = PgBytes(r, row, 2);
    if (!IsNull(r, row, 3)) e.displayMs = PgInt(r, row, 3);
    if (!IsNull(r, row, 4)) e.fraction = PgReal(r, row, 4);
    if (!IsNull(r, row, 5)) e.sizeRatio = PgReal(r, row, 5);
    e.valid = PgBool(r, row, 6);
    e.reportTime = PgBytes(r, row, 7);
    e.applicationId = PgBytes(r, row, 8);
    e.digest = PgBytes(r, row, 9);
    e.position = PgInt(r, row, 10);
    entries->push_back(std::move(e));
  }
  return QueryFailure::kNone;
}

std::vector<std::string> PostgresDisplayQueries::QueryPlansForTesting() {
  platform::MutexLock lock(&mutex_);
  std::vector<std::string> plans;
  std::string error;
  if (!EnsureConnected(&error)) return {error};
  Result off(PQexec(conn_, "SET enable_seqscan = off"));
  for (const Statement& statement : AllStatements(aggregates_)) {
    // The prepared statement, planned for a range over everything, its
    // first and last five minutes partial, its first and last hour and day
    // too.
    const std::string execute =
        std::string("EXPLAIN EXECUTE ") + statement.name +
        "(1, 8999999999999, 'P1'::bytea, 3600000, 3600000, '\\x00'::bytea, 0, 3600000,"
        " 8999996400000, 86400000, 8999942400000, 300000, 8999999700000)";
    Result result(PQexec(conn_, execute.c_str()));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      plans.push_back("cannot explain: " + PgErrorText(conn_));
      continue;
    }
    std::string plan;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      plan += std::string(PQgetvalue(result.get(), row, 0)) + "; ";
    }
    plans.push_back(plan);
  }
  Result on(PQexec(conn_, "RESET enable_seqscan"));
  return plans;
}

}  // namespace AdServer
