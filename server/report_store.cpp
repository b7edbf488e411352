/*
 * Stores client report messages in SQLite and sums them up. Record hashes a message, queues a
 * Pending and waits; a caller that finds no commit running takes the whole queue and writes it
 * through CommitBatch and InsertOne in one transaction. queue_mutex_ guards the queue and its
 * flags, db_mutex_ the connection, and the committer holds only one of them at a time, so others
 * can queue during a disk flush. Open settles the journal mode and schema before it hands out the
 * store.
 */
#include "server/report_store.h"

#include <sqlite3.h>

#include <cstdio>

#include "ade/text_utilities.h"
#include "platform/clock.h"
#include "platform/digest.h"

namespace AdServer {

// One caller's place in a batch. It sits on Record's stack and points at Record's arguments, which
// stay valid because Record, once it has queued it, returns only after `done` is set. The
// committing thread writes `result`.
struct ReportStore::Pending {
  platform::Sha256Digest digest;
  const ADE::Message* report;
  const std::string* peer;
  RecordResult result = RecordResult::kFailed;
  bool done = false;  // guarded by queue_mutex_
};

namespace {

// The inserts below name no columns, so their parameters follow this column order. IF NOT EXISTS
// leaves an existing table alone: a column changed here does not reach a database created earlier.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS report_messages("
    " digest BLOB PRIMARY KEY,"  // SHA-256 of the message's bytes
    " report_id TEXT NOT NULL, sent_time TEXT NOT NULL, application_id TEXT NOT NULL,"
    " peer TEXT NOT NULL, received_at TEXT NOT NULL, client_data BLOB NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS displays("
    " digest BLOB NOT NULL REFERENCES report_messages(digest), position INTEGER NOT NULL,"
    " place_id TEXT NOT NULL, content_name TEXT NOT NULL,"
    " average_fraction TEXT NOT NULL, average_size_ratio TEXT NOT NULL,"
    " display_time TEXT NOT NULL, report_time TEXT NOT NULL, application_id TEXT NOT NULL,"
    // The texts above as the client sent them; the numbers as it meant them.
    " display_ms INTEGER NOT NULL, fraction REAL NOT NULL, size_ratio REAL NOT NULL,"
    " PRIMARY KEY(digest, position)"
    ") WITHOUT ROWID;";

const char kInsertMessage[] =
    "INSERT OR IGNORE INTO report_messages VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
const char kInsertDisplay[] =
    "INSERT INTO displays VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
const char kSummaries[] =
    "SELECT place_id, content_name, COUNT(*), TOTAL(display_ms), AVG(fraction), AVG(size_ratio)"
    " FROM displays GROUP BY place_id, content_name ORDER BY place_id, content_name";

// Fixed-width fields make text order equal time order, for example 2009-03-05T07:04:09.012Z.
std::string UtcNowText() {
  const platform::SystemTime t = platform::CurrentSystemTime();
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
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
  void Text(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  // An empty vector may have a null data pointer, which SQLite binds as NULL. client_data is NOT
  // NULL, so INSERT OR IGNORE would skip the row and InsertOne would report a duplicate.
  void Blob(int index, const void* data, std::size_t length) {
    // A zero-length blob, not NULL, for an empty one.
    sqlite3_bind_blob(statement_, index, length == 0 ? "" : data, static_cast<int>(length),
                      SQLITE_TRANSIENT);
  }
  // Runs it to the end and resets it for the next use.
  bool Run() {
    const int rc = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const void* bytes = sqlite3_column_blob(statement, column);
  const int length = sqlite3_column_bytes(statement, column);
  return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), length);
}

sqlite3* OpenDatabase(const std::string& path, int flags, std::string* error) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves locking to db_mutex_. A failed open can still return a handle, which carries
  // the error text and has to be closed.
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

}  // namespace

ReportStore::ReportStore(sqlite3* db) : db_(db) {}

ReportStore::~ReportStore() {
  platform::MutexLock lock(&db_mutex_);
  sqlite3_close(db_);
}

std::unique_ptr<ReportStore> ReportStore::Open(const std::string& path, std::string* error) {
  sqlite3* db = OpenDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (db == nullptr) return nullptr;
  std::unique_ptr<ReportStore> store(new ReportStore(db));
  // Declared after `store` and before `mode`: on a failed return the statement is finalized, then
  // the mutex released, then the store destroyed, whose destructor locks the same mutex and closes
  // the connection.
  platform::MutexLock lock(&store->db_mutex_);
  char* message = nullptr;
  // SQLite answers this with the mode in force, which may still be the old one, so the mode is
  // read back below.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  Statement mode(db, "PRAGMA journal_mode");
  const bool wal =
      mode.ok() && sqlite3_step(mode.get()) == SQLITE_ROW && ColumnText(mode.get(), 0) == "wal";
  // A database in memory (":memory:", for a fuzzer) has no write-ahead log.
  const bool in_memory = path == ":memory:";
  if ((!wal && !in_memory) || !store->Execute("PRAGMA synchronous=FULL") ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = "cannot prepare the database " + path + ": " +
             (message != nullptr ? message
              : wal              ? sqlite3_errmsg(db)
                                 : "no WAL journal");
    sqlite3_free(message);
    return nullptr;
  }
  return store;
}

std::unique_ptr<ReportStore> ReportStore::OpenForReading(const std::string& path,
                                                         std::string* error) {
  // Without the CREATE flag a missing file is an error. No schema is applied, so absent tables
  // show up when a query is prepared.
  sqlite3* db = OpenDatabase(path, SQLITE_OPEN_READONLY, error);
  if (db == nullptr) return nullptr;
  return std::unique_ptr<ReportStore>(new ReportStore(db));
}

// While A commits, B and C queue up and wait. When A is finished both wake; B, say, takes the
// queue {B, C} and commits it, and C then wakes with `done` set. A caller that gets to commit
// finds its own entry in the queue, since entries leave it only in a batch that is marked done
// before committing_ is cleared.
RecordResult ReportStore::Record(const std::string& bytes, const ADE::Message& report,
                                 const std::string& peer) {
  Pending pending;
  if (!platform::Sha256(bytes.data(), bytes.size(), &pending.digest)) return RecordResult::kFailed;
  pending.report = &report;
  pending.peer = &peer;
  queue_mutex_.Lock();
  queue_.push_back(&pending);
  while (!pending.done) {
    if (committing_) {
      queue_changed_.Wait(&queue_mutex_);
      continue;
    }
    // Nobody is committing: this caller commits everything that waits.
    committing_ = true;
    std::vector<Pending*> batch;
    batch.swap(queue_);
    queue_mutex_.Unlock();
    {
      platform::MutexLock lock(&db_mutex_);
      if (!CommitBatch(batch)) {
        // Nothing of a failed batch is stored, so results that InsertOne already set are
        // overwritten.
        for (Pending* p : batch) p->result = RecordResult::kFailed;
      }
    }
    queue_mutex_.Lock();
    // Setting `done` under queue_mutex_ publishes the results. Once the mutex is released an owner
    // may return and its Pending is gone, so the batch must not be touched after that.
    for (Pending* p : batch) p->done = true;
    committing_ = false;
    queue_changed_.SignalAll();
  }
  queue_mutex_.Unlock();
  return pending.result;
}

// All or nothing: if the third of five messages fails to insert, all five are rolled back and each
// caller gets kFailed.
bool ReportStore::CommitBatch(const std::vector<Pending*>& batch) {
  if (!Execute("BEGIN IMMEDIATE")) return false;
  for (Pending* pending : batch) {
    if (!InsertOne(pending)) {
      Execute("ROLLBACK");
      return false;
    }
  }
  if (!Execute("COMMIT")) {
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail.
    Execute("ROLLBACK");
    return false;
  }
  return true;
}

// The result set here holds only if CommitBatch commits. Two equal messages in one batch work too:
// the second insert meets the first one's row inside the transaction, changes nothing and becomes
// a duplicate.
bool ReportStore::InsertOne(Pending* pending) {
  const ADE::Message& m = *pending->report;
  Statement message(db_, kInsertMessage);
  Statement display(db_, kInsertDisplay);
  if (!message.ok() || !display.ok()) return false;
  message.Blob(1, pending->digest.data(), pending->digest.size());
  message.Text(2, m.reportId);
  message.Text(3, m.sentTime);
  message.Text(4, m.applicationId);
  message.Text(5, *pending->peer);
  message.Text(6, UtcNowText());
  message.Blob(7, m.blob2.data(), m.blob2.size());
  if (!message.Run()) return false;
  if (sqlite3_changes(db_) == 0) {
    pending->result = RecordResult::kDuplicate;
    return true;
  }
  for (std::size_t i = 0; i < m.reports.size(); ++i) {
    const ADE::DisplayReport& r = m.reports[i];
    display.Blob(1, pending->digest.data(), pending->digest.size());
    sqlite3_bind_int64(display.get(), 2, static_cast<sqlite3_int64>(i));
    display.Text(3, r.placeId);
    display.Text(4, r.contentName);
    display.Text(5, r.averageFraction);
    display.Text(6, r.averageSizeRatio);
    display.Text(7, r.displayTime);
    display.Text(8, r.reportTime);
    display.Text(9, r.applicationId);
    sqlite3_bind_int64(display.get(), 10, ADE::TextToInt(r.displayTime));
    sqlite3_bind_double(display.get(), 11, ADE::TextToReal(r.averageFraction));
    sqlite3_bind_double(display.get(), 12, ADE::TextToReal(r.averageSizeRatio));
    if (!display.Run()) return false;
  }
  pending->result = RecordResult::kRecorded;
  return true;
}

bool ReportStore::Execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ReportStore::Summaries(std::vector<DisplaySummary>* summaries, std::string* error) {
  platform::MutexLock lock(&db_mutex_);
  summaries->clear();
  Statement query(db_, kSummaries);
  if (!query.ok()) {
    *error = std::string("cannot read the reports: ") + sqlite3_errmsg(db_);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    DisplaySummary s;
    s.placeId = ColumnText(query.get(), 0);
    s.contentName = ColumnText(query.get(), 1);
    s.count = sqlite3_column_int64(query.get(), 2);
    s.totalDisplayMs = static_cast<std::int64_t>(sqlite3_column_double(query.get(), 3));
    s.averageFraction = sqlite3_column_double(query.get(), 4);
    s.averageSizeRatio = sqlite3_column_double(query.get(), 5);
    summaries->push_back(s);
  }
  // The loop also ends on an error. Rows read before it stay in `summaries`, so only a true result
  // means the list is complete.
  if (rc != SQLITE_DONE) {
    *error = std::string("cannot read the reports: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool ReportStore::CountsForTesting(std::int64_t* messages, std::int64_t* displays) {
  platform::MutexLock lock(&db_mutex_);
  Statement a(db_, "SELECT COUNT(*) FROM report_messages");
  Statement b(db_, "SELECT COUNT(*) FROM displays");
  if (!a.ok() || !b.ok() || sqlite3_step(a.get()) != SQLITE_ROW ||
      sqlite3_step(b.get()) != SQLITE_ROW) {
    return false;
  }
  *messages = sqlite3_column_int64(a.get(), 0);
  *displays = sqlite3_column_int64(b.get(), 0);
  return true;
}

}  // namespace AdServer
