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
  std::vector<Item> items(1);
  items[0].bytes = &bytes;
  items[0].report = &report;
  items[0].peer = &peer;
  RecordAll(&items);
  if (items[0].result == RecordResult::kFailed && why != nullptr) *why = items[0].why;
  return items[0].result;
}

void ReportStore::RecordAll(std::vector<Item>* items) {
  std::vector<Pending> pending(items->size());
  std::vector<Pending*> queued;
  const TimeStamp received = TimeStampNow();
  for (std::size_t i = 0; i < items->size(); ++i) {
    const Item& item = (*items)[i];
    Pending& p = pending[i];
    if (!platform::Sha256(item.bytes->data(), item.bytes->size(), &p.record.digest)) {
      p.error = "the digest of its bytes could not be made";
      p.done = true;
      continue;
    }
    p.record.message = item.report;
    p.record.peer = item.peer;
    p.record.received_at = received.text;
    p.record.received_ms = received.ms;
    p.record.values.reserve(item.report->reports.size());
    for (const ADE::DisplayReport& entry : item.report->reports) {
      p.record.values.push_back(ReadDisplayValues(entry));
    }
    queued.push_back(&p);
  }
  queue_mutex_.Lock();
  queue_.insert(queue_.end(), queued.begin(), queued.end());
  const auto all_done = [&queued] {
    for (const Pending* p : queued) {
      if (!p->done) return false;
    }
    return true;
  };
  while (!all_done()) {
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
  for (std::size_t i = 0; i < items->size(); ++i) {
    (*items)[i].result = pending[i].record.result;
    if (pending[i].record.result == RecordResult::kFailed) (*items)[i].why = pending[i].error;
  }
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
