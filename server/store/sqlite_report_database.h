// AdServer::SqliteReportDatabase: the report database in one SQLite file
// (WAL journal, full synchronous commits).
//
// Schema versions (the steps are in sqlite_report_database.cpp):
//   1  report_messages, and displays with the entry texts and the numbers
//      read from them (the first release, which recorded no version);
//   2  displays: the display time as the unsigned 32-bit count it is, the
//      numbers NULL where a text is no number, and a `valid` column that
//      keeps such entries out of the summaries; existing rows are read again
//      from their texts. The version lives in schema_version.
//
// Thread safety: none (ReportDatabase). Ownership: owns the connection.
#ifndef QUIBEX_SERVER_STORE_SQLITE_REPORT_DATABASE_H_
#define QUIBEX_SERVER_STORE_SQLITE_REPORT_DATABASE_H_

#include <memory>
#include <string>
#include <vector>

#include "server/store/display_hours.h"
#include "server/store/report_database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace AdServer {

class SqliteReportDatabase : public ReportDatabase {
 public:
  // Opens or creates the database at `path` and brings its schema to the
  // latest version; `*applied` gets a line per migration step run. Null,
  // with `*error`, when the database or its folder cannot be written by this
  // process (the write-ahead log goes beside the file), when it cannot be
  // set to WAL, or when its schema is newer or cannot be migrated.
  // ":memory:" opens a database that lives in memory only (no WAL there).
  static std::unique_ptr<SqliteReportDatabase> OpenForWriting(const std::string& path,
                                                              std::vector<std::string>* applied,
                                                              std::string* error);
  // Opens an existing database for reading only; null, with `*error`, when
  // it cannot be opened or is not at the latest schema version.
  static std::unique_ptr<SqliteReportDatabase> OpenForReading(const std::string& path,
                                                              std::string* error);
  ~SqliteReportDatabase() override;

  SqliteReportDatabase(const SqliteReportDatabase&) = delete;
  SqliteReportDatabase& operator=(const SqliteReportDatabase&) = delete;

  bool CommitBatch(const std::vector<ReportRecord*>& batch, std::string* error) override;
  bool Counts(std::int64_t* messages, std::int64_t* displays, std::string* error) override;
  bool RollUpMismatches(std::int64_t* mismatches, std::string* error) override;

  // The version that OpenForWriting brings a database to.
  static int LatestVersion();

 private:
  class Schema;

  explicit SqliteReportDatabase(sqlite3* db) : db_(db) {}
  bool Execute(const char* sql, std::string* error) override;
  // Prepares the insert statements unless they are; false, with
  // `*error`, when one cannot be.
  bool PrepareInserts(std::string* error);
  bool InsertOne(ReportRecord* record, std::string* error) override;
  // Adds a new message's entries to their hours' roll-ups.
  bool AddToHours(const ReportRecord& record, std::string* error);
  // Adds the batch's new entries to their days' and five-minute slots'
  // roll-ups.
  bool AddBatchRollUps(const std::vector<ReportRecord*>& batch, std::string* error) override;
  // Runs `add` (one of the roll-ups' upserts) for each of `rows`.
  bool AddRollUps(sqlite3_stmt* add, const std::vector<HourRollUp>& rows, std::string* error);
  std::string Reason() const;

  sqlite3* const db_;
  // Prepared on the first insert, finalized before the connection closes.
  sqlite3_stmt* insert_message_ = nullptr;
  sqlite3_stmt* insert_display_ = nullptr;
  sqlite3_stmt* add_to_hour_ = nullptr;
  sqlite3_stmt* add_to_day_ = nullptr;
  sqlite3_stmt* add_to_slot_ = nullptr;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_SQLITE_REPORT_DATABASE_H_
