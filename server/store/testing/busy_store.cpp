#include "server/store/testing/busy_store.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include "server/store/display_hours.h"
#include "server/store/report_store.h"

namespace AdServer {
namespace test {
namespace {

// The shape's numbers as SQL text.
struct ShapeText {
  explicit ShapeText(const BusyStore& shape)
      : n(std::to_string(shape.messages)),
        from(std::to_string(shape.from_ms)),
        span(std::to_string(shape.to_ms - shape.from_ms)),
        places(std::to_string(shape.places)),
        banners(std::to_string(shape.banners)) {}
  std::string n, from, span, places, banners;
};

// Message m holds entries 4m to 4m + 3; its digest is its number's 32
// digits. The display time's formula is BusyStoreDisplayMs's. The entries go
// in by receive time, as the server writes them.
std::string SqliteFill(const ShapeText& s) {
  return "BEGIN;"
         "CREATE TEMP TABLE busy(m INTEGER PRIMARY KEY, digest BLOB, received_ms INTEGER);"
         "WITH RECURSIVE c(m) AS (SELECT 0 UNION ALL SELECT m + 1 FROM c WHERE m + 1 < " +
         s.n + ") INSERT INTO busy SELECT m, CAST(printf('%032d', m) AS BLOB), " + s.from +
         " + m * " + s.span + " / " + s.n +
         " FROM c;"
         "INSERT INTO report_messages SELECT digest, m, '2027.1.2 3:4:5', 'APP', '127.0.0.1',"
         " strftime('%Y-%m-%dT%H:%M:%fZ', received_ms / 1000.0, 'unixepoch'), x'' FROM busy;"
         "WITH p(position) AS (VALUES (0), (1), (2), (3)), e AS (SELECT busy.*, position,"
         " 4 * m + position AS k FROM busy, p)"
         " INSERT INTO displays SELECT digest, position, 'place-' || (k % " +
         s.places + "), 'banner-' || (k / " + s.places + " % " + s.banners +
         ") || '.gif', '0.5', '0.25', 1000 + k % 1000, '2027.1.2 3:4:5', 'APP', 1000 + k % 1000,"
         " 0.5, 0.25, 1, received_ms FROM e ORDER BY received_ms, digest, position;" +
         RefillRollUpsSql(false) + "DROP TABLE busy; COMMIT; ANALYZE;";
}

// The same rows on PostgreSQL, its texts as bytea; the roll-ups in rows of
// writer 0, as the schema steps fill them.
std::string PostgresFill(const ShapeText& s) {
  return "BEGIN; SET LOCAL statement_timeout = 0;"
         "CREATE TEMP TABLE busy AS SELECT m, convert_to(lpad(m::text, 32, '0'), 'UTF8') AS digest,"
         " " +
         s.from + " + m * " + s.span + " / " + s.n +
         " AS received_ms FROM generate_series(0::bigint, " + s.n +
         " - 1) m;"
         "INSERT INTO report_messages SELECT digest, convert_to(m::text, 'UTF8'),"
         " convert_to('2027.1.2 3:4:5', 'UTF8'), convert_to('APP', 'UTF8'), '127.0.0.1',"
         " to_char(to_timestamp(received_ms / 1000.0) AT TIME ZONE 'UTC',"
         " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), ''::bytea FROM busy;"
         "INSERT INTO displays SELECT digest, position, convert_to('place-' || (k % " +
         s.places + "), 'UTF8'), convert_to('banner-' || (k / " + s.places + " % " + s.banners +
         ") || '.gif', 'UTF8'), convert_to('0.5', 'UTF8'), convert_to('0.25', 'UTF8'),"
         " convert_to((1000 + k % 1000)::text, 'UTF8'), convert_to('2027.1.2 3:4:5', 'UTF8'),"
         " convert_to('APP', 'UTF8'), 1000 + k % 1000, 0.5, 0.25, true, received_ms"
         " FROM (SELECT busy.*, position, 4 * m + position AS k"
         " FROM busy, generate_series(0, 3) position) e ORDER BY received_ms, digest, position;" +
         RefillRollUpsSql(true) + "DROP TABLE busy; COMMIT;";
}

bool FillSqlite(const std::string& path, const std::string& sql, std::string* error) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  char* message = nullptr;
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok)
    *error = "cannot fill " + path + ": " + (message != nullptr ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  sqlite3_close(db);
  return ok;
}

bool FillPostgres(const std::string& uri, const std::string& sql, std::string* error) {
  PGconn* conn = PQconnectdb(uri.c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  // VACUUM runs outside a transaction: a statement of its own.
  for (const char* statement : {sql.c_str(), "VACUUM ANALYZE"}) {
    if (!ok) break;
    PGresult* result = PQexec(conn, statement);
    ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
  }
  if (!ok) *error = std::string("cannot fill the store: ") + PQerrorMessage(conn);
  PQfinish(conn);
  return ok;
}

}  // namespace

std::int64_t BusyStoreDisplayMs(std::int64_t entry) { return 1000 + entry % 1000; }

bool MakeBusyStore(const std::string& location, const BusyStore& shape, std::string* error) {
  // The schema, as the server makes it.
  if (ReportStore::Open(location, error) == nullptr) return false;
  const ShapeText text(shape);
  return IsPostgresLocation(location) ? FillPostgres(location, PostgresFill(text), error)
                                      : FillSqlite(location, SqliteFill(text), error);
}

}  // namespace test
}  // namespace AdServer
