// AdServer::ReportDatabase: what the report store needs of a database that
// keeps display reports: SqliteReportDatabase (a file, for one machine) or
// PostgresReportDatabase (shared by several server processes).
//
// A backend writes each report message once, keyed by its digest, with one
// row per display report entry holding the entry's texts as they came and
// the numbers read from them (DisplayValues); summaries count the valid
// entries only and say how many were left out. Its schema carries a version
// and is brought up to date when the database is opened for writing
// (schema_migration.h).
//
// Thread safety: none; the report store makes one call at a time.
// Failures: every operation returns false with the database's own reason.
#ifndef QUIBEX_SERVER_STORE_REPORT_DATABASE_H_
#define QUIBEX_SERVER_STORE_REPORT_DATABASE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ade/message.h"
#include "platform/digest.h"
#include "server/store/display_values.h"

namespace AdServer {

enum class RecordResult {
  kRecorded,   // new, committed
  kDuplicate,  // the same bytes were recorded before
  kFailed,     // nothing committed (the database or the digest refused)
};

// One report message on its way into the database.
struct ReportRecord {
  platform::Sha256Digest digest;  // of the message's bytes as they arrived
  const ADE::Message* message = nullptr;
  const std::string* peer = nullptr;            // dotted address
  std::string received_at;                      // UTC, "2026-12-23T01:14:00.123Z"
  std::int64_t received_ms = 0;                 // the same, in ms since 1970
  std::vector<DisplayValues> values;            // one per entry of message->reports
  RecordResult result = RecordResult::kFailed;  // set by CommitBatch
};

class ReportDatabase {
 public:
  virtual ~ReportDatabase() = default;
  // Writes every record of `batch` in one transaction and sets each one's
  // result to kRecorded or kDuplicate. False when the transaction did not
  // commit: then nothing of the batch was written.
  virtual bool CommitBatch(const std::vector<ReportRecord*>& batch, std::string* error) = 0;
  // Report messages and display entries recorded.
  virtual bool Counts(std::int64_t* messages, std::int64_t* displays, std::string* error) = 0;
  // How many roll-up keys, hourly, daily and five-minute, disagree with the display
  // entries they sum (display_hours.h): 0 when every one agrees.
  virtual bool RollUpMismatches(std::int64_t* mismatches, std::string* error) = 0;
  // Empty while the database can be used; otherwise why it cannot for now
  // (a database server that is away and is tried again): every commit fails
  // until it is back.
  virtual std::string AwayReason() { return std::string(); }

  // How long the commit under way has spent in its current attempt, in ms;
  // 0 when none is under way, or while the database is being reconnected.
  // Any thread; never waits.
  std::int64_t AttemptAgeMs() const;
  // Called as a commit's attempt begins, and as it ends.
  void AttemptStarted();
  void AttemptEnded() { attempt_at_ms_ = 0; }

 protected:
  // Runs `begin`, inserts every record of `batch`, adds the new ones to the
  // daily and five-minute roll-ups and commits; rolls back
  // when any of them fails, so that nothing of the batch stays. False, with
  // `*error`, when the batch did not commit.
  bool CommitInOneTransaction(const char* begin, const std::vector<ReportRecord*>& batch,
                              std::string* error);

 private:
  // Runs one statement of the database's dialect; false with its reason.
  virtual bool Execute(const char* sql, std::string* error) = 0;
  // Writes one record inside the transaction and sets its result.
  virtual bool InsertOne(ReportRecord* record, std::string* error) = 0;
  // Adds the entries of the records InsertOne found new to the daily and
  // five-minute roll-ups (RollUpBatch), inside the transaction, after them.
  virtual bool AddBatchRollUps(const std::vector<ReportRecord*>& batch, std::string* error) = 0;

  std::atomic<std::int64_t> attempt_at_ms_{0};  // steady clock; 0: none
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_REPORT_DATABASE_H_
