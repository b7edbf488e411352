/*
 * Fills a new SQLite file with made-up report entries through one SQL script. ReportStore::Open
 * makes the schema first, then a second, plain connection numbers the messages in a temporary
 * table, expands each into four entries and refills the roll-ups from those rows, in one
 * transaction.
 */
#include "server/store/testing/busy_store.h"

#include <sqlite3.h>

#include "server/store/display_hours.h"
#include "server/store/report_store.h"

namespace AdServer {
namespace test {

// Runs from 1000 to 1999 and starts over: entry 2345 gives 1345.
std::int64_t BusyStoreDisplayMs(std::int64_t entry) { return 1000 + entry % 1000; }

bool MakeBusyStore(const std::string& path, const BusyStore& shape, std::string* error) {
  // The schema, as the server makes it.
  if (ReportStore::Open(path, error) == nullptr) return false;
  const std::string n = std::to_string(shape.messages);
  const std::string from = std::to_string(shape.from_ms);
  // Message m is received at from + m * span / n in whole numbers: with 4 messages over 100 ms, at
  // 0, 25, 50 and 75, so `to_ms` itself is not reached.
  const std::string span = std::to_string(shape.to_ms - shape.from_ms);
  const std::string places = std::to_string(shape.places);
  // With 50 places and 4 banners, entry 120 is place-20 and, as 120 / 50 is 2, banner-2.gif.
  const std::string banners = std::to_string(shape.banners);
  // Message m holds entries 4m to 4m + 3; its digest is its number's 32
  // digits. The display time's formula is BusyStoreDisplayMs's.
  const std::string sql =
      "BEGIN;"
      "CREATE TEMP TABLE busy(m INTEGER PRIMARY KEY, digest BLOB, received_ms INTEGER);"
      "WITH RECURSIVE c(m) AS (SELECT 0 UNION ALL SELECT m + 1 FROM c WHERE m + 1 < " +
      n + ") INSERT INTO busy SELECT m, CAST(printf('%032d', m) AS BLOB), " + from + " + m * " +
      span + " / " + n +
      " FROM c;"
      "INSERT INTO report_messages SELECT digest, m, '2027.1.2 3:4:5', 'APP', '127.0.0.1',"
      " strftime('%Y-%m-%dT%H:%M:%fZ', received_ms / 1000.0, 'unixepoch'), x'' FROM busy;"
      "WITH p(position) AS (VALUES (0), (1), (2), (3)), e AS (SELECT busy.*, position,"
      " 4 * m + position AS k FROM busy, p)"
      " INSERT INTO displays SELECT digest, position, 'place-' || (k % " +
      places + "), 'banner-' || (k / " + places + " % " + banners +
      ") || '.gif', '0.5', '0.25', 1000 + k % 1000, '2027.1.2 3:4:5', 'APP', 1000 + k % 1000,"
      " 0.5, 0.25, 1, received_ms FROM e ORDER BY received_ms, digest, position;" +
      RefillRollUpsSql(false) + "DROP TABLE busy; COMMIT; ANALYZE;";
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  char* message = nullptr;
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok)
    *error = "cannot fill " + path + ": " + (message != nullptr ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  // When a statement before COMMIT failed, closing rolls the open transaction back.
  sqlite3_close(db);
  return ok;
}

}  // namespace test
}  // namespace AdServer
