// AdServer::PostgresReportDatabase: the report database in PostgreSQL,
// through libpq, shared by several server processes. Its tables, columns,
// schema versions and their meaning are those of the SQLite database
// (sqlite_report_database.h); the texts that come from clients are kept as
// byte strings (bytea), exactly as they arrived, since a client may send
// bytes that are not valid in the database's encoding.
//
// Duplicates are keyed by the SHA-256 digest of the message's bytes under a
// unique index, so two processes that receive the same resent report at once
// store it once: the second insert waits for the first transaction and then
// finds the report there, and both callers may acknowledge it. A batch is
// one statement, and so one round trip and a transaction of its own: its
// messages (each digest once, in digest order, so that two processes'
// batches never wait for each other in a circle), the entries of those that
// were new and their hourly roll-ups; the statement's result names the new
// ones. The schema is created or migrated by one process
// at a time (an advisory lock), so instances may start together.
//
// A lost connection is made again: at once for the batch that found it lost
// (the batch is then committed on the new connection: whatever the lost
// commit did, its reports are found recorded or are written now), and after
// that no sooner than a back-off that doubles up to a bound. While the
// database cannot be reached CommitBatch fails at once, with the reason.
//
// The password never comes from the URI: the Open functions refuse one that
// carries it; libpq reads it from PGPASSFILE (or ~/.pgpass) or PGPASSWORD.
//
// Thread safety: none (ReportDatabase). Ownership: owns the connection.
#ifndef QUIBEX_SERVER_STORE_POSTGRES_REPORT_DATABASE_H_
#define QUIBEX_SERVER_STORE_POSTGRES_REPORT_DATABASE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/store/postgres_connection.h"
#include "server/store/report_database.h"

namespace AdServer {

struct HourRollUp;

struct PostgresDatabaseOptions {
  int first_retry_ms = 100;     // the wait after the first failed reconnection
  int longest_retry_ms = 5000;  // the bound of the doubling waits
  int connect_timeout_s = 5;    // libpq's, unless the URI gives one
  // The writer session's bounds, in ms (0: none). A batch blocked by a
  // frozen process's open transaction commits once the database server has
  // ended that one.
  // A lock wait stays below the health check's 2 s (an instance waiting on
  // a frozen one is itself healthy), and six of them outlast the idle bound.
  // The idle bound frees a frozen instance's row locks at about the time the
  // balancer takes it out (fall 2 at 500 ms, about 3 s here), so that its
  // clients' resends to the others meet no lock: with 5 s the others fell to
  // 41 % of their rate for a few seconds; with 2 s, 88 % at worst.
  int idle_in_transaction_timeout_ms = 2000;
  int lock_timeout_ms = 1000;
  int statement_timeout_ms = 5000;
  int timed_out_attempts = 6;  // a batch ended by a time-out is tried this often
  std::string application_name = "quibex-server";  // unless the URI gives one
  // Gets a NOTICE or WARNING of the database server as one line
  // ("WARNING: ..."), on the thread of the call that caused it; null drops
  // them. Must not call back into the database.
  std::function<void(const std::string&)> on_notice;
  // Writes a batch one statement per row in a transaction (its own round
  // trip each, plus BEGIN and COMMIT) in place of one statement: only the
  // writer benchmark's reference sets it.
  bool row_by_row_for_measuring = false;
};

class PostgresReportDatabase : public ReportDatabase {
 public:
  // Connects to the database at `uri` (postgresql://...) and creates or
  // migrates its tables; `*applied` gets a line per migration step run.
  // Null, with `*error`, for a URI that libpq cannot read or that carries a
  // password, a database whose schema is newer than this program's, or one
  // that refuses the tables. A database that cannot be reached now is no
  // error: the database is returned away (AwayReason) and keeps trying.
  static std::unique_ptr<PostgresReportDatabase> OpenForWriting(
      const std::string& uri, std::vector<std::string>* applied, std::string* error,
      const PostgresDatabaseOptions& options = {});
  // Connects now, for reading only: null, with `*error`, when the database
  // cannot be reached or is not at the latest schema version.
  static std::unique_ptr<PostgresReportDatabase> OpenForReading(const std::string& uri,
                                                                std::string* error);
  ~PostgresReportDatabase() override;

  // The version that OpenForWriting brings a database to.
  static int LatestVersion();

  PostgresReportDatabase(const PostgresReportDatabase&) = delete;
  PostgresReportDatabase& operator=(const PostgresReportDatabase&) = delete;

  bool CommitBatch(const std::vector<ReportRecord*>& batch, std::string* error) override;
  bool Counts(std::int64_t* messages, std::int64_t* displays, std::string* error) override;
  bool RollUpMismatches(std::int64_t* mismatches, std::string* error) override;
  std::string AwayReason() override;

 private:
  class Schema;
  using Clock = std::chrono::steady_clock;

  PostgresReportDatabase(std::string uri, bool for_reading, const PostgresDatabaseOptions& options);
  Connection Connect(std::vector<std::string>* applied, std::string* error);
  bool Prepare(std::string* error);
  bool Bound(std::string* error);  // sets the writer session's bounds
  bool EnsureConnected(std::string* error);
  bool ConnectionLost();
  void Drop(const std::string& why);
  // Writes `records` (distinct digests) and commits them, setting each
  // one's result; false, with `*error`, when nothing was committed.
  bool Write(const std::vector<ReportRecord*>& records, std::string* error);
  bool WriteInOneStatement(const std::vector<ReportRecord*>& records, std::string* error);
  bool WriteRowByRow(const std::vector<ReportRecord*>& records, std::string* error);
  bool InsertOne(ReportRecord* record, std::string* error) override;
  // Adds a new message's entries to this connection's hourly roll-ups.
  bool AddToHours(const ReportRecord& record, std::string* error);
  // Adds the batch's new entries to this connection's daily and
  // five-minute roll-ups.
  bool AddBatchRollUps(const std::vector<ReportRecord*>& batch, std::string* error) override;
  // The same for one table: `rows` (RollUpBatch) by the prepared `statement`.
  bool AddBatchRollUps(const char* statement, const std::vector<HourRollUp>& rows,
                       std::string* error);
  bool Execute(const char* sql, std::string* error) override;
  // Keeps the SQLSTATE of a failed result, so that CommitBatch can tell a
  // time-out from other failures; the connection's error in `*error`.
  bool Failed(const PGresult* result, std::string* error);
  bool TimedOut() const;
  static void OnNotice(void* self, const PGresult* result);

  const std::string uri_;
  const bool for_reading_;
  const PostgresDatabaseOptions options_;
  pg_conn* conn_ = nullptr;
  std::string away_reason_;  // why conn_ is null
  std::string sqlstate_;     // of the last failed statement
  Clock::time_point next_attempt_;
  int retry_ms_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_POSTGRES_REPORT_DATABASE_H_
