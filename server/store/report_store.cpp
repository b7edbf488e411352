#include "server/store/report_store.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "server/store/postgres_report_database.h"
#include "server/store/sqlite_report_database.h"
#include "server/store/time_stamp.h"

namespace AdServer {

struct ReportStore::Pending {
  ReportRecord record;
  std::string error;  // the database's reason, for kFailed
  bool done = false;  // guarded by queue_mutex_
};

bool IsPostgresLocation(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

ReportStore::ReportStore(std::string location, std::unique_ptr<ReportDatabase> db)
    : location_(std::move(location)), db_(std::move(db)) {}

ReportStore::~ReportStore() = default;

std::unique_ptr<ReportStore> ReportStore::Open(const std::string& location, std::string* error,
                                               std::vector<std::string>* applied) {
  std::vector<std::string> ignored;
  if (applied == nullptr) applied = &ignored;
  std::unique_ptr<ReportDatabase> db;
  if (IsPostgresLocation(location)) {
    db = PostgresReportDatabase::OpenForWriting(location, applied, error);
  } else {
    db = SqliteReportDatabase::OpenForWriting(location, applied, error);
  }
  if (db == nullptr) return nullptr;
  return std::unique_ptr<ReportStore>(new ReportStore(location, std::move(db)));
}

std::unique_ptr<ReportStore> ReportStore::OpenForReading(const std::string& location,
                                                         std::string* error) {
  std::unique_ptr<ReportDatabase> db;
  if (IsPostgresLocation(location)) {
    db = PostgresReportDatabase::OpenForReading(location, error);
  } else {
    db = SqliteReportDatabase::OpenForReading(location, error);
  }
  if (db == nullptr) return nullptr;
  return std::unique_ptr<ReportStore>(new ReportStore(location, std::move(db)));
}

RecordResult ReportStore::Record(const std::string& bytes, const ADE::Message& report,
                                 const std::string& peer, std::string* why) {
  Pending pending;
  if (!platform::Sha256(bytes.data(), bytes.size(), &pending.record.digest)) {
    if (why != nullptr) *why = "the digest of its bytes could not be made";
    return RecordResult::kFailed;
  }
  pending.record.message = &report;
  pending.record.peer = &peer;
  TimeStamp received = TimeStampNow();
  pending.record.received_at = std::move(received.text);
  pending.record.received_ms = received.ms;
  pending.record.values.reserve(report.reports.size());
  for (const ADE::DisplayReport& entry : report.reports) {
    pending.record.values.push_back(ReadDisplayValues(entry));
  }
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
    CommitBatch(batch);
    queue_mutex_.Lock();
    for (Pending* p : batch) p->done = true;
    committing_ = false;
    queue_changed_.SignalAll();
  }
  queue_mutex_.Unlock();
  if (pending.record.result == RecordResult::kFailed && why != nullptr) *why = pending.error;
  return pending.record.result;
}

void ReportStore::CommitBatch(const std::vector<Pending*>& batch) {
  std::vector<ReportRecord*> records;
  records.reserve(batch.size());
  for (Pending* p : batch) records.push_back(&p->record);
  std::string error;
  bool committed;
  {
    platform::MutexLock lock(&db_mutex_);
    committed = db_->CommitBatch(records, &error);
  }
  if (committed) return;
  for (Pending* p : batch) {
    p->record.result = RecordResult::kFailed;
    p->error = error;
  }
}

bool ReportStore::Summaries(std::vector<DisplaySummary>* summaries, std::string* error) {
  // Every row, however long the whole table takes to read (an hour is no
  // bound in practice, but the queries want one).
  constexpr auto kTimeLimit = std::chrono::hours(1);
  constexpr TimeRange kAllTime{std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()};
  constexpr std::size_t kAllRows = std::numeric_limits<std::int32_t>::max();
  summaries->clear();
  std::unique_ptr<DisplayQueries> queries = OpenDisplayQueries(location_, kTimeLimit, error);
  bool truncated = false;
  return queries != nullptr && queries->Summaries(kAllTime, "", kAllRows, summaries, &truncated,
                                                  error) == QueryFailure::kNone;
}

bool ReportStore::CountsForTesting(std::int64_t* messages, std::int64_t* displays) {
  platform::MutexLock lock(&db_mutex_);
  std::string ignored;
  return db_->Counts(messages, displays, &ignored);
}

std::int64_t ReportStore::RollUpMismatchesForTesting() {
  platform::MutexLock lock(&db_mutex_);
  std::string ignored;
  std::int64_t mismatches = -1;
  return db_->RollUpMismatches(&mismatches, &ignored) ? mismatches : -1;
}

std::string ReportStore::AwayReason() {
  platform::MutexLock lock(&db_mutex_);
  return db_->AwayReason();
}

}  // namespace AdServer
