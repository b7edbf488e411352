/*
 * Wraps SQLite's C calls for single statements. The constructor prepares, the binding calls return
 * the object so that they chain, Next steps, the column calls read the row Next stopped on, and
 * the destructor finalizes. A failed preparation leaves a null statement, which Next reports as a
 * failure. SqliteExecute stands apart, for SQL that needs no parameters or rows.
 */
#include "server/store/sqlite_statement.h"

#include <sqlite3.h>

namespace AdServer {

SqliteQuery::SqliteQuery(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
}

SqliteQuery::~SqliteQuery() { sqlite3_finalize(statement_); }

SqliteQuery& SqliteQuery::Text(int index, const std::string& text) {
  sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

SqliteQuery& SqliteQuery::Blob(int index, const std::string& bytes) {
  // A zero-length blob, not NULL, for an empty one.
  sqlite3_bind_blob(statement_, index, bytes.empty() ? "" : bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteQuery& SqliteQuery::Int(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(value));
  return *this;
}

bool SqliteQuery::Next(bool* failed) {
  // SQLITE_MISUSE is neither a row nor the end, so a null statement counts as failed below.
  const int rc = statement_ != nullptr ? sqlite3_step(statement_) : SQLITE_MISUSE;
  if (failed != nullptr) *failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
  return rc == SQLITE_ROW;
}

bool SqliteQuery::Run() {
  bool failed = true;
  // Rows are stepped over unread; `failed` keeps the outcome of the last step, so SQLITE_DONE
  // gives true.
  while (Next(&failed)) {
  }
  return !failed;
}

std::string SqliteQuery::ColumnBytes(int column) const {
  const void* bytes = sqlite3_column_blob(statement_, column);
  // Asked after the blob call, so that the length is that of the form just fetched.
  const int length = sqlite3_column_bytes(statement_, column);
  return bytes == nullptr
             ? std::string()
             : std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::int64_t SqliteQuery::ColumnInt(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool SqliteExecute(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

}  // namespace AdServer
