// AdServer::ReportStore: the display reports that clients sent, in one
// SQLite database (WAL journal, full synchronous commits).
//
// Each report message is recorded once, keyed by the SHA-256 digest of its
// bytes as they arrived: a client that resends a report after a lost reply
// sends the same bytes, while the report id alone (a millisecond stamp) is
// shared by different clients. Every display report of a recorded message is
// one row of "displays".
//
// Record returns only after the transaction that holds the record is
// committed, so a reply sent after it tells the client that the report is
// safe. Callers that arrive while a commit is under way are gathered into the
// next transaction (one commit, one disk flush for all of them).
//
// Thread safety: Record may be called from any number of threads at once;
// Summaries too. Open and the destructor must not overlap other calls.
//
// Ownership: owns the database connection, closed by the destructor.
#ifndef QUIBEX_SERVER_REPORT_STORE_H_
#define QUIBEX_SERVER_REPORT_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ade/message.h"
#include "platform/mutex.h"

struct sqlite3;

namespace AdServer {

// Recorded displays of one place and content name.
struct DisplaySummary {
  std::string placeId;
  std::string contentName;
  std::int64_t count = 0;           // display report rows
  std::int64_t totalDisplayMs = 0;  // sum of the display times
  double averageFraction = 0;       // mean of the rows' average fractions
  double averageSizeRatio = 0;      // mean of the rows' average size ratios
};

enum class RecordResult {
  kRecorded,   // new, committed
  kDuplicate,  // the same bytes were recorded before
  kFailed,     // nothing committed (the database or the digest refused)
};

class ReportStore {
 public:
  // Opens or creates the database and its tables. Null, with `*error`, when
  // it cannot be opened, set to WAL or given its tables. ":memory:" opens a
  // database that lives in memory only (no WAL there), for fuzzing.
  static std::unique_ptr<ReportStore> Open(const std::string& path, std::string* error);
  // Opens an existing database for reading only (the "reports" command).
  static std::unique_ptr<ReportStore> OpenForReading(const std::string& path, std::string* error);
  ~ReportStore();

  ReportStore(const ReportStore&) = delete;
  ReportStore& operator=(const ReportStore&) = delete;

  // Records the report message `report`, parsed from `bytes`, received from
  // `peer` (dotted address). Blocks until committed or failed.
  RecordResult Record(const std::string& bytes, const ADE::Message& report,
                      const std::string& peer);

  // Every place and content name, sorted by place then content name. False,
  // with `*error`, when the query fails.
  bool Summaries(std::vector<DisplaySummary>* summaries, std::string* error);

  // How many report messages and display rows are recorded (for tests and
  // the load run).
  bool CountsForTesting(std::int64_t* messages, std::int64_t* displays);

 private:
  struct Pending;

  explicit ReportStore(sqlite3* db);
  bool CommitBatch(const std::vector<Pending*>& batch) REQUIRES(db_mutex_);
  bool InsertOne(Pending* pending) REQUIRES(db_mutex_);
  bool Execute(const char* sql) REQUIRES(db_mutex_);

  platform::Mutex db_mutex_;  // one statement at a time on the connection
  sqlite3* const db_ GUARDED_BY(db_mutex_);

  platform::Mutex queue_mutex_;
  platform::CondVar queue_changed_;
  std::vector<Pending*> queue_ GUARDED_BY(queue_mutex_);  // waiting for the next commit
  bool committing_ GUARDED_BY(queue_mutex_) = false;      // a caller is committing a batch
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_REPORT_STORE_H_
