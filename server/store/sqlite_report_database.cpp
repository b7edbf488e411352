#include "server/store/sqlite_report_database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <type_traits>

#include "server/store/display_hours.h"
#include "server/store/schema_migration.h"

namespace AdServer {
namespace {

// The first release's tables, as it made them.
const char kVersion1[] =
    "CREATE TABLE report_messages("
    " digest BLOB PRIMARY KEY,"  // SHA-256 of the message's bytes
    " report_id TEXT NOT NULL, sent_time TEXT NOT NULL, application_id TEXT NOT NULL,"
    " peer TEXT NOT NULL, received_at TEXT NOT NULL, client_data BLOB NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE TABLE displays("
    " digest BLOB NOT NULL REFERENCES report_messages(digest), position INTEGER NOT NULL,"
    " place_id TEXT NOT NULL, content_name TEXT NOT NULL,"
    " average_fraction TEXT NOT NULL, average_size_ratio TEXT NOT NULL,"
    " display_time TEXT NOT NULL, report_time TEXT NOT NULL, application_id TEXT NOT NULL,"
    " display_ms INTEGER NOT NULL, fraction REAL NOT NULL, size_ratio REAL NOT NULL,"
    " PRIMARY KEY(digest, position)"
    ") WITHOUT ROWID;";

// Version 1 read a display time above 2^31 - 1 as 0 and took any number it
// could find: every row is read again from its texts, by the same code that
// reads new entries (the functions registered below).
const char kVersion2[] =
    "CREATE TABLE displays_v2("
    " digest BLOB NOT NULL REFERENCES report_messages(digest), position INTEGER NOT NULL,"
    " place_id TEXT NOT NULL, content_name TEXT NOT NULL,"
    // The texts as the client sent them ...
    " average_fraction TEXT NOT NULL, average_size_ratio TEXT NOT NULL,"
    " display_time TEXT NOT NULL, report_time TEXT NOT NULL, application_id TEXT NOT NULL,"
    // ... the numbers read from them (NULL: the text is no number) ...
    " display_ms INTEGER, fraction REAL, size_ratio REAL,"
    // ... and whether the entry counts in the summaries.
    " valid INTEGER NOT NULL,"
    " PRIMARY KEY(digest, position)"
    ") WITHOUT ROWID;"
    "INSERT INTO displays_v2 SELECT digest, position, place_id, content_name,"
    " average_fraction, average_size_ratio, display_time, report_time, application_id,"
    " quibex_display_ms(display_time), quibex_real(average_fraction),"
    " quibex_real(average_size_ratio),"
    " quibex_valid(average_fraction, average_size_ratio, display_time) FROM displays;"
    "DROP TABLE displays;"
    "ALTER TABLE displays_v2 RENAME TO displays;";

// The console asks by the server's receive time: each entry gets it as a
// number (milliseconds since 1970 UTC; the text of its message stays) with
// an index for ranges over every place and one for ranges of one place.
// Rows of earlier versions take it from their message's received_at.
const char kVersion3[] =
    "ALTER TABLE displays ADD COLUMN received_ms INTEGER NOT NULL DEFAULT 0;"
    "UPDATE displays SET received_ms = COALESCE((SELECT"
    " CAST(ROUND((julianday(m.received_at) - 2440587.5) * 86400000.0) AS INTEGER)"
    " FROM report_messages m WHERE m.digest = displays.digest), 0);"
    "CREATE INDEX displays_by_received ON displays(received_ms);"
    "CREATE INDEX displays_by_place_received ON displays(place_id, received_ms);";

// The console's figures per hour come from roll-up rows (display_hours.h)
// instead of every entry; the existing entries fill them.
const char kVersion4Table[] =
    "CREATE TABLE display_hours("
    " hour_ms INTEGER NOT NULL, place_id TEXT NOT NULL, content_name TEXT NOT NULL,"
    " entries INTEGER NOT NULL, valid_entries INTEGER NOT NULL, display_ms INTEGER NOT NULL,"
    " fraction_sum REAL NOT NULL, size_ratio_sum REAL NOT NULL,"
    " first_received_ms INTEGER NOT NULL, last_received_ms INTEGER NOT NULL,"
    " PRIMARY KEY(hour_ms, place_id, content_name)"
    ") WITHOUT ROWID;"
    "INSERT INTO display_hours ";

// The console reads the raw rows only for the partial hours at either end
// of a range: its indexes by receive time and by place and receive time
// hold every column those reads add up (after the table's key, so that
// entries still come out in key order), and the roll-ups get an index for
// the ranges of one place.
const char kVersion5[] =
    "DROP INDEX displays_by_received;"
    "DROP INDEX displays_by_place_received;"
    "CREATE INDEX displays_by_received ON displays(received_ms, digest, position,"
    " place_id, content_name, valid, display_ms, fraction, size_ratio);"
    "CREATE INDEX displays_by_place_received ON displays(place_id, received_ms, digest,"
    " position, content_name, valid, display_ms, fraction, size_ratio);"
    "CREATE INDEX display_hours_by_place ON display_hours(place_id, hour_ms);";

// The campaigns the servers serve (campaign_store.h): banner files, zone
// items naming them, the append-only log of changes and the counter that
// every change raises (one row). Made only where missing, so that the step
// holds whatever other steps come beside it.
const char kVersion6[] =
    "CREATE TABLE IF NOT EXISTS banner_files("
    " content_name TEXT PRIMARY KEY, bytes BLOB NOT NULL, digest TEXT NOT NULL,"
    " size INTEGER NOT NULL, added_ms INTEGER NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS zone_items("
    " zone TEXT NOT NULL, position INTEGER NOT NULL, place_id TEXT NOT NULL,"
    " content_name TEXT NOT NULL REFERENCES banner_files(content_name),"
    " min_fraction TEXT NOT NULL, min_size_ratio TEXT NOT NULL,"
    " text3 TEXT NOT NULL, text4 TEXT NOT NULL, text7 TEXT NOT NULL,"
    " start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,"
    " PRIMARY KEY(zone, position)"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS zone_items_by_content ON zone_items(content_name);"
    "CREATE TABLE IF NOT EXISTS campaign_changes("
    " id INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, who TEXT NOT NULL, what TEXT NOT NULL,"
    " before_text TEXT NOT NULL, after_text TEXT NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS campaign_changes_kept BEFORE UPDATE ON campaign_changes"
    " BEGIN SELECT RAISE(ABORT, 'the change log is append-only'); END;"
    "CREATE TRIGGER IF NOT EXISTS campaign_changes_not_removed BEFORE DELETE ON campaign_changes"
    " BEGIN SELECT RAISE(ABORT, 'the change log is append-only'); END;"
    "CREATE TABLE IF NOT EXISTS campaign_version(version INTEGER NOT NULL);"
    "INSERT INTO campaign_version SELECT 0 WHERE NOT EXISTS(SELECT 1 FROM campaign_version);";

// Long ranges read a roll-up row per day (display_hours.h) instead of 24,
// and the hourly ones only at the day edges; the hourly roll-ups fill them.
const char kDailyRollUpsTable[] =
    "CREATE TABLE display_days("
    " day_ms INTEGER NOT NULL, place_id TEXT NOT NULL, content_name TEXT NOT NULL,"
    " entries INTEGER NOT NULL, valid_entries INTEGER NOT NULL, display_ms INTEGER NOT NULL,"
    " fraction_sum REAL NOT NULL, size_ratio_sum REAL NOT NULL,"
    " first_received_ms INTEGER NOT NULL, last_received_ms INTEGER NOT NULL,"
    " PRIMARY KEY(day_ms, place_id, content_name)"
    ") WITHOUT ROWID;"
    "CREATE INDEX display_days_by_place ON display_days(place_id, day_ms);"
    "INSERT INTO display_days ";

// The edges of a range read whole five-minute slots (display_hours.h)
// instead of up to an hour of raw rows at either end; the raw rows fill
// them.
const char kSlotRollUpsTable[] =
    "CREATE TABLE display_slots("
    " slot_ms INTEGER NOT NULL, place_id TEXT NOT NULL, content_name TEXT NOT NULL,"
    " entries INTEGER NOT NULL, valid_entries INTEGER NOT NULL, display_ms INTEGER NOT NULL,"
    " fraction_sum REAL NOT NULL, size_ratio_sum REAL NOT NULL,"
    " first_received_ms INTEGER NOT NULL, last_received_ms INTEGER NOT NULL,"
    " PRIMARY KEY(slot_ms, place_id, content_name)"
    ") WITHOUT ROWID;"
    "CREATE INDEX display_slots_by_place ON display_slots(place_id, slot_ms);"
    "INSERT INTO display_slots ";

const char kInsertMessage[] =
    "INSERT OR IGNORE INTO report_messages VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
const char kInsertDisplay[] =
    "INSERT INTO displays VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// Adds a roll-up row to `table`'s row of the same key.
#define QUIBEX_ADD_TO(table, key)                                            \
  "INSERT INTO " table                                                       \
  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"                         \
  " ON CONFLICT(" key                                                        \
  ", place_id, content_name) DO UPDATE SET"                                  \
  " entries = entries + excluded.entries,"                                   \
  " valid_entries = valid_entries + excluded.valid_entries,"                 \
  " display_ms = display_ms + excluded.display_ms,"                          \
  " fraction_sum = fraction_sum + excluded.fraction_sum,"                    \
  " size_ratio_sum = size_ratio_sum + excluded.size_ratio_sum,"              \
  " first_received_ms = MIN(first_received_ms, excluded.first_received_ms)," \
  " last_received_ms = MAX(last_received_ms, excluded.last_received_ms)"
const char kAddToHour[] = QUIBEX_ADD_TO("display_hours", "hour_ms");
const char kAddToDay[] = QUIBEX_ADD_TO("display_days", "day_ms");
const char kAddToSlot[] = QUIBEX_ADD_TO("display_slots", "slot_ms");
#undef QUIBEX_ADD_TO

// Binding and running a prepared statement. Bound texts and blobs are
// copied, so they need not outlive the call.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void BindBlob(sqlite3_stmt* statement, int index, const void* data, std::size_t length) {
  // A zero-length blob, not NULL, for an empty one.
  sqlite3_bind_blob(statement, index, length == 0 ? "" : data, static_cast<int>(length),
                    SQLITE_TRANSIENT);
}
// NULL for an empty one.
template <typename T>
void BindNumber(sqlite3_stmt* statement, int index, const std::optional<T>& value) {
  if (!value.has_value()) {
    sqlite3_bind_null(statement, index);
  } else if constexpr (std::is_integral<T>::value) {
    sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(*value));
  } else {
    sqlite3_bind_double(statement, index, *value);
  }
}
// Runs it to the end and resets it, bindings cleared, for the next use.
bool RunToEnd(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rc == SQLITE_DONE;
}

// Prepares `sql` into `*statement` unless it holds a statement already.
bool PrepareOnce(sqlite3* db, const char* sql, sqlite3_stmt** statement) {
  // On failure SQLite leaves it null, so the next call tries again.
  return *statement != nullptr || sqlite3_prepare_v2(db, sql, -1, statement, nullptr) == SQLITE_OK;
}

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  bool Run() { return RunToEnd(statement_); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const void* bytes = sqlite3_column_blob(statement, column);
  const int length = sqlite3_column_bytes(statement, column);
  return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), length);
}

std::string ValueText(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  const int length = sqlite3_value_bytes(value);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

void DisplayMsFunction(sqlite3_context* context, int /*count*/, sqlite3_value** args) {
  const std::optional<std::uint32_t> ms = ReadDisplayTime(ValueText(args[0]));
  if (ms.has_value()) {
    sqlite3_result_int64(context, *ms);
  } else {
    sqlite3_result_null(context);
  }
}

void RealFunction(sqlite3_context* context, int /*count*/, sqlite3_value** args) {
  const std::optional<double> value = ReadFiniteReal(ValueText(args[0]));
  if (value.has_value()) {
    sqlite3_result_double(context, *value);
  } else {
    sqlite3_result_null(context);
  }
}

void ValidFunction(sqlite3_context* context, int /*count*/, sqlite3_value** args) {
  const DisplayValues values =
      ReadDisplayValues(ValueText(args[0]), ValueText(args[1]), ValueText(args[2]));
  sqlite3_result_int(context, values.valid ? 1 : 0);
}

// The readers of display_values.h as SQL functions, for the migrations.
bool RegisterFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  return sqlite3_create_function(db, "quibex_display_ms", 1, flags, nullptr, DisplayMsFunction,
                                 nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "quibex_real", 1, flags, nullptr, RealFunction, nullptr,
                                 nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "quibex_valid", 3, flags, nullptr, ValidFunction, nullptr,
                                 nullptr) == SQLITE_OK;
}

sqlite3* OpenConnection(const std::string& path, int flags, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = "cannot open the database " + path + ": " +
             (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // Another process (the "reports" command) may read while the server writes.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// The database and the folder that holds it (its write-ahead log and the
// log's index are made there) must be writable by this process: otherwise
// SQLite opens it for reading only, and every report would be refused.
bool CheckWritable(const std::string& path, std::string* error) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write in the folder " + folder.string() +
             " of the database (its write-ahead log goes there): " +
             std::generic_category().message(errno);
    return false;
  }
  if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
    *error = "cannot write the database " + path + ": " + std::generic_category().message(errno);
    return false;
  }
  return true;
}

// The schema's versions, oldest first (schema_migration.h: never change a
// step that has shipped; append one).
struct SqlStep {
  int version;
  const char* summary;
  const char* sql;
  const char* sql_rest = nullptr;  // when given, the rest of the step's SQL (from display_hours.h)
};
const SqlStep kSteps[] = {
    {1, "report messages and their display entries", kVersion1},
    {2,
     "display times as unsigned 32-bit counts; entries whose numbers are not valid kept out of"
     " the summaries",
     kVersion2},
    {3, "each entry's receive time as a number, indexed alone and by place", kVersion3},
    {4, "hourly roll-ups of the display entries per place and content name, filled from them",
     kVersion4Table, kRollUpOfDisplaysSql},
    {5, "the receive time indexes cover the console's sums; the hourly roll-ups indexed by place",
     kVersion5},
    {6, "campaigns: banner files, zone items, their change log and change counter", kVersion6},
    {7, "daily roll-ups of the display entries per place and content name, filled from the hourly",
     kDailyRollUpsTable, kDayRollUpOfHoursSql},
    {8, "five-minute roll-ups of the display entries per place and content name, filled from them",
     kSlotRollUpsTable, kSlotRollUpOfDisplaysSql},
};

std::vector<MigrationStep> Steps(sqlite3* db) {
  std::vector<MigrationStep> steps;
  for (const SqlStep& step : kSteps) {
    const std::string sql = std::string(step.sql) + (step.sql_rest != nullptr ? step.sql_rest : "");
    steps.push_back({step.version, step.summary, [db, sql](std::string* error) {
                       char* message = nullptr;
                       if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) {
                         return true;
                       }
                       *error = message != nullptr ? message : sqlite3_errmsg(db);
                       sqlite3_free(message);
                       return false;
                     }});
  }
  return steps;
}

}  // namespace

// The version in schema_version; the first release recorded none.
class SqliteReportDatabase::Schema : public SchemaTarget {
 public:
  explicit Schema(SqliteReportDatabase* db) : db_(db) {}

  bool ReadVersion(int* version, std::string* error) override {
    bool versioned = false;
    bool first_release = false;
    if (!HasTable("schema_version", &versioned, error) ||
        !HasTable("report_messages", &first_release, error)) {
      return false;
    }
    if (!versioned) {
      *version = first_release ? 1 : 0;
      return true;
    }
    Statement query(db_->db_, "SELECT version FROM schema_version");
    if (!query.ok() || sqlite3_step(query.get()) != SQLITE_ROW) {
      *error = db_->Reason();
      return false;
    }
    *version = sqlite3_column_int(query.get(), 0);
    return true;
  }
  bool Begin(std::string* error) override { return db_->Execute("BEGIN IMMEDIATE", error); }
  bool WriteVersion(int version, std::string* error) override {
    if (!db_->Execute("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);"
                      "DELETE FROM schema_version",
                      error)) {
      return false;
    }
    Statement insert(db_->db_, "INSERT INTO schema_version VALUES(?1)");
    if (!insert.ok()) {
      *error = db_->Reason();
      return false;
    }
    sqlite3_bind_int(insert.get(), 1, version);
    if (insert.Run()) return true;
    *error = db_->Reason();
    return false;
  }
  bool Commit(std::string* error) override { return db_->Execute("COMMIT", error); }
  void Rollback() override {
    std::string ignored;
    db_->Execute("ROLLBACK", &ignored);
  }

 private:
  bool HasTable(const char* name, bool* has, std::string* error) {
    Statement query(db_->db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!query.ok()) {
      *error = db_->Reason();
      return false;
    }
    sqlite3_bind_text(query.get(), 1, name, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      *error = db_->Reason();
      return false;
    }
    *has = rc == SQLITE_ROW;
    return true;
  }

  SqliteReportDatabase* const db_;
};

SqliteReportDatabase::~SqliteReportDatabase() {
  // A connection with statements left open would stay open.
  sqlite3_finalize(insert_message_);
  sqlite3_finalize(insert_display_);
  sqlite3_finalize(add_to_hour_);
  sqlite3_finalize(add_to_day_);
  sqlite3_finalize(add_to_slot_);
  sqlite3_close(db_);
}

int SqliteReportDatabase::LatestVersion() { return std::end(kSteps)[-1].version; }

std::unique_ptr<SqliteReportDatabase> SqliteReportDatabase::OpenForWriting(
    const std::string& path, std::vector<std::string>* applied, std::string* error) {
  const bool in_memory = path == ":memory:";
  if (!in_memory && !CheckWritable(path, error)) return nullptr;
  sqlite3* connection = OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (connection == nullptr) return nullptr;
  std::unique_ptr<SqliteReportDatabase> db(new SqliteReportDatabase(connection));
  const std::string prefix = "the database " + path + ": ";
  if (sqlite3_db_readonly(connection, "main") == 1) {
    *error = prefix + "SQLite can open it for reading only";
    return nullptr;
  }
  std::string why;
  db->Execute("PRAGMA journal_mode=WAL", &why);
  bool wal;
  {
    Statement mode(connection, "PRAGMA journal_mode");
    wal = mode.ok() && sqlite3_step(mode.get()) == SQLITE_ROW && ColumnText(mode.get(), 0) == "wal";
  }
  // A database in memory (":memory:", for a fuzzer) has no write-ahead log.
  if (!wal && !in_memory) {
    *error = prefix + "cannot use a write-ahead log: " + db->Reason();
    return nullptr;
  }
  // The writer's page cache, 16 MiB (SQLite's default is 2 MiB): reports go
  // into the digest indexes at random places, and once those outgrow the
  // cache nearly every insert reads its pages from the file again.
  if (!db->Execute("PRAGMA synchronous=FULL", &why) ||
      !db->Execute("PRAGMA cache_size=-16384", &why) || !RegisterFunctions(connection)) {
    *error = prefix + db->Reason();
    return nullptr;
  }
  Schema schema(db.get());
  if (!MigrateSchema(&schema, Steps(connection), applied, &why)) {
    *error = prefix + why;
    return nullptr;
  }
  // Takes the write lock once, as every commit will (a write-ahead log that
  // cannot be written shows here).
  if (!db->Execute("BEGIN IMMEDIATE", &why) || !db->Execute("ROLLBACK", &why)) {
    *error = prefix + "cannot be written: " + why;
    return nullptr;
  }
  return db;
}

std::unique_ptr<SqliteReportDatabase> SqliteReportDatabase::OpenForReading(const std::string& path,
                                                                           std::string* error) {
  sqlite3* connection = OpenConnection(path, SQLITE_OPEN_READONLY, error);
  if (connection == nullptr) return nullptr;
  std::unique_ptr<SqliteReportDatabase> db(new SqliteReportDatabase(connection));
  Schema schema(db.get());
  int version = 0;
  std::string why;
  if (!schema.ReadVersion(&version, &why)) {
    *error = "cannot read the database " + path + ": " + why;
    return nullptr;
  }
  if (version != LatestVersion()) {
    *error =
        "the database " + path + " is at schema version " + std::to_string(version) +
        ", this program reads version " + std::to_string(LatestVersion()) +
        (version < LatestVersion() ? " (quibex-server brings it there when it next serves)" : "");
    return nullptr;
  }
  return db;
}

bool SqliteReportDatabase::CommitBatch(const std::vector<ReportRecord*>& batch,
                                       std::string* error) {
  return CommitInOneTransaction("BEGIN IMMEDIATE", batch, error);
}

bool SqliteReportDatabase::PrepareInserts(std::string* error) {
  // Kept for the connection's life: SQLite prepares a statement again by
  // itself when the schema it was made for has changed.
  if (PrepareOnce(db_, kInsertMessage, &insert_message_) &&
      PrepareOnce(db_, kInsertDisplay, &insert_display_) &&
      PrepareOnce(db_, kAddToHour, &add_to_hour_) && PrepareOnce(db_, kAddToDay, &add_to_day_) &&
      PrepareOnce(db_, kAddToSlot, &add_to_slot_)) {
    return true;
  }
  *error = Reason();
  return false;
}

bool SqliteReportDatabase::InsertOne(ReportRecord* record, std::string* error) {
  if (!PrepareInserts(error)) return false;
  const ADE::Message& m = *record->message;
  sqlite3_stmt* const message = insert_message_;
  sqlite3_stmt* const display = insert_display_;
  BindBlob(message, 1, record->digest.data(), record->digest.size());
  BindText(message, 2, m.reportId);
  BindText(message, 3, m.sentTime);
  BindText(message, 4, m.applicationId);
  BindText(message, 5, *record->peer);
  BindText(message, 6, record->received_at);
  BindBlob(message, 7, m.blob2.data(), m.blob2.size());
  if (!RunToEnd(message)) {
    *error = Reason();
    return false;
  }
  if (sqlite3_changes(db_) == 0) {
    record->result = RecordResult::kDuplicate;
    return true;
  }
  for (std::size_t i = 0; i < m.reports.size(); ++i) {
    const ADE::DisplayReport& r = m.reports[i];
    const DisplayValues& v = record->values[i];
    BindBlob(display, 1, record->digest.data(), record->digest.size());
    sqlite3_bind_int64(display, 2, static_cast<sqlite3_int64>(i));
    BindText(display, 3, r.placeId);
    BindText(display, 4, r.contentName);
    BindText(display, 5, r.averageFraction);
    BindText(display, 6, r.averageSizeRatio);
    BindText(display, 7, r.displayTime);
    BindText(display, 8, r.reportTime);
    BindText(display, 9, r.applicationId);
    BindNumber(display, 10, v.display_ms);
    BindNumber(display, 11, v.fraction);
    BindNumber(display, 12, v.size_ratio);
    sqlite3_bind_int(display, 13, v.valid ? 1 : 0);
    sqlite3_bind_int64(display, 14, record->received_ms);
    if (!RunToEnd(display)) {
      *error = Reason();
      return false;
    }
  }
  if (!AddToHours(*record, error)) return false;
  record->result = RecordResult::kRecorded;
  return true;
}

bool SqliteReportDatabase::AddToHours(const ReportRecord& record, std::string* error) {
  return AddRollUps(add_to_hour_, RollUpRecord(record), error);
}

bool SqliteReportDatabase::AddBatchRollUps(const std::vector<ReportRecord*>& batch,
                                           std::string* error) {
  return PrepareInserts(error) &&
         AddRollUps(add_to_day_, RollUpBatch(batch, kRollUpDayMs), error) &&
         AddRollUps(add_to_slot_, RollUpBatch(batch, kRollUpSlotMs), error);
}

bool SqliteReportDatabase::AddRollUps(sqlite3_stmt* add, const std::vector<HourRollUp>& rows,
                                      std::string* error) {
  for (const HourRollUp& r : rows) {
    sqlite3_bind_int64(add, 1, r.hour_ms);
    BindText(add, 2, *r.place);
    BindText(add, 3, *r.content);
    sqlite3_bind_int64(add, 4, r.entries);
    sqlite3_bind_int64(add, 5, r.valid_entries);
    sqlite3_bind_int64(add, 6, r.display_ms);
    sqlite3_bind_double(add, 7, r.fraction_sum);
    sqlite3_bind_double(add, 8, r.size_ratio_sum);
    sqlite3_bind_int64(add, 9, r.first_received_ms);
    sqlite3_bind_int64(add, 10, r.last_received_ms);
    if (!RunToEnd(add)) {
      *error = Reason();
      return false;
    }
  }
  return true;
}

bool SqliteReportDatabase::RollUpMismatches(std::int64_t* mismatches, std::string* error) {
  Statement query(db_, kRollUpMismatchesSql);
  if (!query.ok() || sqlite3_step(query.get()) != SQLITE_ROW) {
    *error = Reason();
    return false;
  }
  *mismatches = sqlite3_column_int64(query.get(), 0);
  return true;
}

bool SqliteReportDatabase::Counts(std::int64_t* messages, std::int64_t* displays,
                                  std::string* error) {
  Statement a(db_, "SELECT COUNT(*) FROM report_messages");
  Statement b(db_, "SELECT COUNT(*) FROM displays");
  if (!a.ok() || !b.ok() || sqlite3_step(a.get()) != SQLITE_ROW ||
      sqlite3_step(b.get()) != SQLITE_ROW) {
    *error = Reason();
    return false;
  }
  *messages = sqlite3_column_int64(a.get(), 0);
  *displays = sqlite3_column_int64(b.get(), 0);
  return true;
}

bool SqliteReportDatabase::Execute(const char* sql, std::string* error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  *error = Reason();
  return false;
}

std::string SqliteReportDatabase::Reason() const {
  std::string reason = sqlite3_errmsg(db_);
  // For a failure of the file system the system's error says more ("disk
  // I/O error" covers a full disk and a file-size limit alike).
  const int code = sqlite3_errcode(db_);
  const int system_error = sqlite3_system_errno(db_);
  if ((code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN) &&
      system_error != 0) {
    reason += std::string(" (") + std::generic_category().message(system_error) + ")";
  }
  return reason;
}

}  // namespace AdServer
