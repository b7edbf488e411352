// AdServer::SqliteQuery: one prepared SQLite statement with its parameters
// bound by position and its rows read column by column, finalized when it
// goes. Texts and blobs are copied as they are bound, and read back as the
// bytes they were.
//
// Thread safety: none; it belongs to the thread that uses its connection.
#ifndef QUIBEX_SERVER_STORE_SQLITE_STATEMENT_H_
#define QUIBEX_SERVER_STORE_SQLITE_STATEMENT_H_

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace AdServer {

class SqliteQuery {
 public:
  SqliteQuery(sqlite3* db, const char* sql);
  ~SqliteQuery();
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;

  // False when the statement could not be prepared (every later call fails).
  bool ok() const { return statement_ != nullptr; }

  // Parameters from 1.
  SqliteQuery& Text(int index, const std::string& text);
  SqliteQuery& Blob(int index, const std::string& bytes);
  SqliteQuery& Int(int index, std::int64_t value);

  // The next row: true while there is one; `*failed` (when given) tells the
  // end from a failure.
  bool Next(bool* failed = nullptr);
  // Runs it to its end; false on a failure.
  bool Run();

  // Columns of the current row, from 0.
  std::string ColumnBytes(int column) const;
  std::int64_t ColumnInt(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Runs `sql`, one statement or several without parameters; false, with
// SQLite's reason, when one fails.
bool SqliteExecute(sqlite3* db, const char* sql, std::string* error);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_SQLITE_STATEMENT_H_
