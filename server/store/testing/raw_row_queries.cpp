/*
 * Holds two sets of five aggregate statements that read the displays table directly, one in
 * SQLite's dialect and one in PostgreSQL's, and opens the backend's reader with the set that fits
 * the location. The statements are told apart by position alone: summaries, summaries of one
 * place, places, bars, bars of one place. A change to one set needs the same change in the other,
 * or the backends stop answering alike.
 */
#include "server/store/testing/raw_row_queries.h"

#include "server/store/postgres_display_queries.h"
#include "server/store/report_store.h"
#include "server/store/sqlite_display_queries.h"

namespace AdServer {
namespace test {
namespace {

// SQLite: ?1 from, ?2 to (excluded), ?3 the place, ?4 rows or places or the
// first bar's start, ?5 a bar's length.
#define QUIBEX_SUMMARY_COLUMNS                                                           \
  "SELECT place_id, content_name, SUM(valid), SUM(CASE WHEN valid THEN display_ms END)," \
  " AVG(CASE WHEN valid THEN fraction END), AVG(CASE WHEN valid THEN size_ratio END),"   \
  " SUM(1 - valid), MIN(received_ms), MAX(received_ms) FROM displays"

// Here valid is summed as a number, so SUM(valid) counts the valid rows and SUM(1 - valid) the
// rest. A CASE without ELSE gives NULL, which SUM and AVG skip; a group with no valid row
// therefore has NULL for its total and averages.
const SqliteDisplayQueries::AggregateSql kSqliteRawRows = {
    QUIBEX_SUMMARY_COLUMNS
    " WHERE received_ms >= ?1 AND received_ms < ?2"
    " GROUP BY place_id, content_name ORDER BY place_id, content_name LIMIT ?4",
    QUIBEX_SUMMARY_COLUMNS
    " WHERE place_id = ?3 AND received_ms >= ?1 AND received_ms < ?2"
    " GROUP BY content_name ORDER BY content_name LIMIT ?4",
    "SELECT DISTINCT place_id FROM displays WHERE received_ms >= ?1 AND received_ms < ?2"
    " ORDER BY place_id LIMIT ?4",
    "SELECT (received_ms - ?4) / ?5, COUNT(*), SUM(display_ms) FROM displays"
    " WHERE received_ms >= ?1 AND received_ms < ?2 AND valid GROUP BY 1 ORDER BY 1",
    "SELECT (received_ms - ?4) / ?5, COUNT(*), SUM(display_ms) FROM displays"
    " WHERE place_id = ?3 AND received_ms >= ?1 AND received_ms < ?2 AND valid"
    " GROUP BY 1 ORDER BY 1"};

#undef QUIBEX_SUMMARY_COLUMNS

// PostgreSQL: $1 to $5 as above.
#define QUIBEX_SUMMARY_COLUMNS                                                 \
  "SELECT place_id, content_name, COUNT(*) FILTER (WHERE valid),"              \
  " COALESCE(SUM(display_ms) FILTER (WHERE valid), 0)::bigint,"                \
  " AVG(fraction) FILTER (WHERE valid), AVG(size_ratio) FILTER (WHERE valid)," \
  " COUNT(*) FILTER (WHERE NOT valid), MIN(received_ms), MAX(received_ms) FROM displays"
// Integer division numbers the bars: with a first start of 1000 and a length of 500, a row
// received at 1700 falls in bar 1. Bars without rows are absent from the result. PostgreSQL sums
// bigint values as numeric, hence the cast back.
#define QUIBEX_BUCKET_COLUMNS \
  "SELECT (received_ms - $4) / $5, COUNT(*), COALESCE(SUM(display_ms), 0)::bigint FROM displays"

// PostgreSQL wants each plain selected column in GROUP BY, so the one-place summary groups by
// place_id too; with the place fixed by $3 the groups are the same as SQLite's.
const PostgresDisplayQueries::AggregateSql kPostgresRawRows = {
    QUIBEX_SUMMARY_COLUMNS
    " WHERE received_ms >= $1 AND received_ms < $2"
    " GROUP BY place_id, content_name ORDER BY place_id, content_name LIMIT $4",
    QUIBEX_SUMMARY_COLUMNS
    " WHERE place_id = $3 AND received_ms >= $1 AND received_ms < $2"
    " GROUP BY place_id, content_name ORDER BY content_name LIMIT $4",
    "SELECT DISTINCT place_id FROM displays"
    " WHERE received_ms >= $1 AND received_ms < $2 ORDER BY place_id LIMIT $4",
    QUIBEX_BUCKET_COLUMNS
    " WHERE received_ms >= $1 AND received_ms < $2 AND valid GROUP BY 1 ORDER BY 1",
    QUIBEX_BUCKET_COLUMNS
    " WHERE place_id = $3 AND received_ms >= $1 AND received_ms < $2 AND valid"
    " GROUP BY 1 ORDER BY 1"};

#undef QUIBEX_SUMMARY_COLUMNS
#undef QUIBEX_BUCKET_COLUMNS

}  // namespace

// The statement sets have static storage, so the pointer handed to Open stays valid for as long as
// the reader lives.
std::unique_ptr<DisplayQueries> OpenRawRowQueries(const std::string& location,
                                                  std::chrono::milliseconds time_limit,
                                                  std::string* error) {
  if (IsPostgresLocation(location)) {
    return PostgresDisplayQueries::Open(location, time_limit, error, &kPostgresRawRows);
  }
  return SqliteDisplayQueries::Open(location, time_limit, error, &kSqliteRawRows);
}

}  // namespace test
}  // namespace AdServer
