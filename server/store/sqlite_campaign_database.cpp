/*
 * Runs the campaign tables' reads and writes as single SQL statements on one SQLite connection,
 * and leaves the transaction to the caller: BeginRead or BeginChange, then the statements, then
 * Commit or Rollback. A statement run outside such a pair commits on its own. Values travel as
 * bound parameters, and a failure is reported with the connection's latest error message. Where a
 * read or delete can be narrowed to one name, the same SQL serves both cases, because a parameter
 * left unbound is NULL.
 */
#include "server/store/sqlite_campaign_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "server/store/sqlite_report_database.h"
#include "server/store/sqlite_statement.h"

namespace AdServer {

std::unique_ptr<SqliteCampaignDatabase> SqliteCampaignDatabase::Open(const std::string& path,
                                                                     std::string* error) {
  if (path == ":memory:") {
    *error = "the campaign store needs a database file, not :memory:";
    return nullptr;
  }
  std::vector<std::string> applied;
  // Called for its schema work alone: the returned object is dropped at the end of this condition,
  // and the list of applied steps goes unused.
  if (SqliteReportDatabase::OpenForWriting(path, &applied, error) == nullptr) return nullptr;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE the file must exist by now. NOMUTEX leaves out SQLite's own locking
  // of the connection, so two threads must not use it at once.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    *error = "cannot open the database " + path + ": " +
             (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    // SQLite usually hands back a handle even when opening fails, so it has to be closed, after
    // its message is read; closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // Owns the connection from here on, so the early return below closes it. The foreign key setting
  // belongs to a connection, not to the file, and has no effect inside a transaction, hence its
  // place here.
  std::unique_ptr<SqliteCampaignDatabase> opened(new SqliteCampaignDatabase(db));
  // The server commits reports on its own connection meanwhile.
  sqlite3_busy_timeout(db, 5000);
  // The items' reference to their banner files holds in SQLite too.
  if (!SqliteExecute(db, "PRAGMA foreign_keys = ON", error)) {
    *error = "the database " + path + ": " + *error;
    return nullptr;
  }
  return opened;
}

SqliteCampaignDatabase::~SqliteCampaignDatabase() { sqlite3_close(db_); }

// Returns false in every case, so that callers can write `query.Run() || Failed(error)`. Call it
// before another statement on the connection replaces the message.
bool SqliteCampaignDatabase::Failed(std::string* error) const {
  *error = sqlite3_errmsg(db_);
  return false;
}

// A plain BEGIN takes no lock yet; the first read fixes the state that later reads see until the
// transaction ends.
bool SqliteCampaignDatabase::BeginRead(std::string* error) {
  return SqliteExecute(db_, "BEGIN", error);
}

// Taking the write lock up front keeps what a change reads true until it writes. A transaction
// that reads first and asks for the lock later can fail as busy at once, without the timeout's
// wait.
bool SqliteCampaignDatabase::BeginChange(std::string* error) {
  return SqliteExecute(db_, "BEGIN IMMEDIATE", error);
}

bool SqliteCampaignDatabase::Commit(std::string* error) {
  return SqliteExecute(db_, "COMMIT", error);
}

void SqliteCampaignDatabase::Rollback() {
  std::string ignored;
  // ROLLBACK fails when no transaction is open, as after an error on which SQLite has already
  // rolled back, so its reason is dropped.
  SqliteExecute(db_, "ROLLBACK", &ignored);
}

bool SqliteCampaignDatabase::ReadVersion(std::int64_t* version, std::string* error) {
  SqliteQuery query(db_, "SELECT version FROM campaign_version");
  if (!query.Next()) return Failed(error);
  *version = query.ColumnInt(0);
  return true;
}

bool SqliteCampaignDatabase::RaiseVersion(std::int64_t* version, std::string* error) {
  // Raises and reads the counter in one statement: a stored 7 becomes 8 and `*version` gets 8.
  SqliteQuery query(db_, "UPDATE campaign_version SET version = version + 1 RETURNING version");
  if (!query.Next()) return Failed(error);
  *version = query.ColumnInt(0);
  return query.Run() || Failed(error);
}

bool SqliteCampaignDatabase::ReadBanners(const std::string* only, bool with_bytes,
                                         std::vector<StoredBanner>* banners, std::string* error) {
  // The bytes are read only when asked for: a list of the banners reads none.
  SqliteQuery query(db_, with_bytes ? "SELECT content_name, digest, size, added_ms, bytes"
                                      " FROM banner_files WHERE ?1 IS NULL OR content_name = ?1"
                                      " ORDER BY content_name"
                                    : "SELECT content_name, digest, size, added_ms"
                                      " FROM banner_files WHERE ?1 IS NULL OR content_name = ?1"
                                      " ORDER BY content_name");
  // With `only` null, ?1 stays NULL and the WHERE clause holds for every row.
  if (only != nullptr) query.Text(1, *only);
  banners->clear();
  bool failed = false;
  // Next returns false both at the end and on an error; `failed` tells them apart. After an error
  // `*banners` may hold the rows read before it.
  while (query.Next(&failed)) {
    StoredBanner banner;
    banner.content = query.ColumnBytes(0);
    banner.digest_hex = query.ColumnBytes(1);
    banner.size = query.ColumnInt(2);
    banner.added_ms = query.ColumnInt(3);
    if (with_bytes) banner.bytes = query.ColumnBytes(4);
    banners->push_back(std::move(banner));
  }
  return !failed || Failed(error);
}

bool SqliteCampaignDatabase::InsertBanner(const StoredBanner& banner, std::string* error) {
  // No column list, so the parameters must follow the table's column order; a step that adds or
  // moves a column has to change this too.
  SqliteQuery query(db_, "INSERT INTO banner_files VALUES(?1, ?2, ?3, ?4, ?5)");
  query.Text(1, banner.content)
      .Blob(2, banner.bytes)
      .Text(3, banner.digest_hex)
      .Int(4, banner.size)
      .Int(5, banner.added_ms);
  return query.Run() || Failed(error);
}

bool SqliteCampaignDatabase::DeleteBanner(const std::string& content, std::string* error) {
  SqliteQuery query(db_, "DELETE FROM banner_files WHERE content_name = ?1");
  query.Text(1, content);
  // Deleting a name that is not there succeeds as well.
  return query.Run() || Failed(error);
}

bool SqliteCampaignDatabase::ReadZones(const std::string* only, StoredZones* zones,
                                       std::string* error) {
  // Rows come by position within each zone, so appending rebuilds the order; the position itself
  // is not returned. A zone without items gets no entry in `*zones`.
  SqliteQuery query(db_,
                    "SELECT zone, place_id, content_name, min_fraction, min_size_ratio, text3,"
                    " text4, text7, start_ms, end_ms FROM zone_items"
                    " WHERE ?1 IS NULL OR zone = ?1 ORDER BY zone, position");
  if (only != nullptr) query.Text(1, *only);
  zones->clear();
  bool failed = false;
  while (query.Next(&failed)) {
    StoredItem item;
    item.place = query.ColumnBytes(1);
    item.content = query.ColumnBytes(2);
    item.min_fraction = query.ColumnBytes(3);
    item.min_size_ratio = query.ColumnBytes(4);
    item.text3 = query.ColumnBytes(5);
    item.text4 = query.ColumnBytes(6);
    item.text7 = query.ColumnBytes(7);
    item.start_ms = query.ColumnInt(8);
    item.end_ms = query.ColumnInt(9);
    (*zones)[query.ColumnBytes(0)].push_back(std::move(item));
  }
  return !failed || Failed(error);
}

bool SqliteCampaignDatabase::HasItems(bool* any, std::string* error) {
  // EXISTS yields one row, 0 or 1, even for an empty table, so a missing row means a failure.
  SqliteQuery query(db_, "SELECT EXISTS(SELECT 1 FROM zone_items)");
  if (!query.Next()) return Failed(error);
  *any = query.ColumnInt(0) != 0;
  return true;
}

bool SqliteCampaignDatabase::DeleteZones(const std::string* only, std::string* error) {
  SqliteQuery query(db_, "DELETE FROM zone_items WHERE ?1 IS NULL OR zone = ?1");
  if (only != nullptr) query.Text(1, *only);
  return query.Run() || Failed(error);
}

// The caller numbers the items; ReadZones sorts by that number.
bool SqliteCampaignDatabase::InsertItem(const std::string& zone, int position,
                                        const StoredItem& item, std::string* error) {
  SqliteQuery query(db_,
                    "INSERT INTO zone_items VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  query.Text(1, zone)
      .Int(2, position)
      .Text(3, item.place)
      .Text(4, item.content)
      .Text(5, item.min_fraction)
      .Text(6, item.min_size_ratio)
      .Text(7, item.text3)
      .Text(8, item.text4)
      .Text(9, item.text7)
      .Int(10, item.start_ms)
      .Int(11, item.end_ms);
  return query.Run() || Failed(error);
}

bool SqliteCampaignDatabase::AppendChange(const CampaignChange& change, std::string* error) {
  // The id comes from the caller, and ReadChanges pages by it.
  SqliteQuery query(db_, "INSERT INTO campaign_changes VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  query.Int(1, change.id)
      .Int(2, change.at_ms)
      .Text(3, change.who)
      .Text(4, change.what)
      .Text(5, change.before)
      .Text(6, change.after);
  return query.Run() || Failed(error);
}

bool SqliteCampaignDatabase::ReadChanges(std::int64_t before_id, std::size_t limit,
                                         std::vector<CampaignChange>* changes, std::string* error) {
  // Newest first, with 0 meaning no upper bound. For ids 1 to 10 and a limit of 3, `before_id` 0
  // gives 10, 9, 8, and 8 then gives 7, 6, 5.
  SqliteQuery query(db_,
                    "SELECT id, at_ms, who, what, before_text, after_text FROM campaign_changes"
                    " WHERE ?1 = 0 OR id < ?1 ORDER BY id DESC LIMIT ?2");
  // The limit is capped before the cast, since a larger value would turn negative, which SQLite
  // takes as no limit.
  query.Int(1, before_id)
      .Int(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
  changes->clear();
  bool failed = false;
  while (query.Next(&failed)) {
    changes->push_back(CampaignChange{query.ColumnInt(0), query.ColumnInt(1), query.ColumnBytes(2),
                                      query.ColumnBytes(3), query.ColumnBytes(4),
                                      query.ColumnBytes(5)});
  }
  return !failed || Failed(error);
}

// Blocks the calling thread for the full wait; true does not mean that something changed.
bool SqliteCampaignDatabase::WaitForChange(std::chrono::milliseconds wait, std::string*) {
  // No notices on SQLite: the caller reads the counter after the wait.
  std::this_thread::sleep_for(wait);
  return true;
}

}  // namespace AdServer
