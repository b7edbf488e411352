// AdServer::ReportStore: the display reports that clients sent, kept in a
// report database (report_database.h): a SQLite file, or a PostgreSQL
// database that several server processes share, chosen by the location's
// form (IsPostgresLocation).
//
// Each report message is recorded once, keyed by the SHA-256 digest of its
// bytes as they arrived: a client that resends a report after a lost reply
// sends the same bytes, while the report id alone (a millisecond stamp) is
// shared by different clients. Every display report entry of a recorded
// message is one row, with its texts as they came and the numbers read from
// them; entries whose numbers are not valid (display_values.h) are kept but
// left out of the summaries.
//
// Record returns only after the transaction that holds the record is
// committed, so a reply sent after it tells the client that the report is
// safe. Callers that arrive while a commit is under way are gathered into the
// next transaction (one commit, one disk flush for all of them).
//
// Thread safety: Record may be called from any number of threads at once;
// Summaries too. Open and the destructor must not overlap other calls.
//
// Ownership: owns the database, closed by the destructor.
#ifndef QUIBEX_SERVER_STORE_REPORT_STORE_H_
#define QUIBEX_SERVER_STORE_REPORT_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ade/message.h"
#include "platform/mutex.h"
#include "server/store/display_queries.h"
#include "server/store/report_database.h"

namespace AdServer {

// True for a PostgreSQL connection URI ("postgresql://..." or
// "postgres://..."); anything else names a SQLite file.
bool IsPostgresLocation(const std::string& location);

class ReportStore {
 public:
  // Opens or creates the database at `location` and brings its schema up to
  // date; `*applied`, when given, gets one line per migration step run.
  // Null, with `*error`, when it cannot be opened, written by this process,
  // set to WAL or migrated, or for a PostgreSQL URI that carries a password
  // (postgres_report_database.h). A PostgreSQL server that cannot be reached
  // now is no error: the store is away (AwayReason) until it is back.
  // ":memory:" opens a SQLite database that lives in memory only (no WAL
  // there), for fuzzing.
  static std::unique_ptr<ReportStore> Open(const std::string& location, std::string* error,
                                           std::vector<std::string>* applied = nullptr);
  // Opens an existing database for reading only (the "reports" command).
  static std::unique_ptr<ReportStore> OpenForReading(const std::string& location,
                                                     std::string* error);
  ~ReportStore();

  ReportStore(const ReportStore&) = delete;
  ReportStore& operator=(const ReportStore&) = delete;

  // Records the report message `report`, parsed from `bytes`, received from
  // `peer` (dotted address). Blocks until committed or failed; on kFailed
  // `*why`, when given, holds the database's reason.
  RecordResult Record(const std::string& bytes, const ADE::Message& report, const std::string& peer,
                      std::string* why = nullptr);

  // One report for RecordAll: its bytes, the message parsed from them and
  // its peer (borrowed for the call); its result and, on kFailed, why.
  struct Item {
    const std::string* bytes = nullptr;
    const ADE::Message* report = nullptr;
    const std::string* peer = nullptr;
    RecordResult result = RecordResult::kFailed;
    std::string why;
  };
  // Record for several reports at once, which go into the same transaction
  // (with whatever other callers queued meanwhile). Blocks until every one
  // is committed or failed.
  void RecordAll(std::vector<Item>* items);

  // Every place and content name, sorted by place then content name: the
  // console's summary over all time, on a reading connection of its own.
  // False, with `*error`, when the query fails.
  bool Summaries(std::vector<DisplaySummary>* summaries, std::string* error);

  // How many report messages and display rows are recorded (for tests and
  // the load run).
  bool CountsForTesting(std::int64_t* messages, std::int64_t* displays);
  // How many hourly roll-up keys disagree with the entries (0: none); -1
  // when the database could not tell.
  std::int64_t RollUpMismatchesForTesting();

  // Empty while reports can be recorded; otherwise why not for now (its
  // database server is away): every report is refused until it is back.
  std::string AwayReason();

 private:
  struct Pending;

  ReportStore(std::string location, std::unique_ptr<ReportDatabase> db);
  void CommitBatch(const std::vector<Pending*>& batch) EXCLUDES(db_mutex_);

  const std::string location_;
  platform::Mutex db_mutex_;  // one call at a time on the database
  const std::unique_ptr<ReportDatabase> db_ PT_GUARDED_BY(db_mutex_);

  platform::Mutex queue_mutex_;
  platform::CondVar queue_changed_;
  std::vector<Pending*> queue_ GUARDED_BY(queue_mutex_);  // waiting for the next commit
  bool committing_ GUARDED_BY(queue_mutex_) = false;      // a caller is committing a batch
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_REPORT_STORE_H_
