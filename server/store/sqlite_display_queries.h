// AdServer::SqliteDisplayQueries: the console's queries on a SQLite report
// store, on a read-only connection of its own, so that the console never
// waits for the server's commits (the database is in WAL mode) and cannot
// change what it reads.
//
// Every query runs under a time limit: one that runs longer is interrupted
// and returns kTimedOut. The statements, all of them in
// sqlite_display_queries.cpp, read the receive time column and its indexes
// that the store's schema provides.
//
// Thread safety: as DisplayQueries; the queries take turns on the one
// connection. Ownership: owns the connection, closed by the destructor.
#ifndef QUIBEX_SERVER_STORE_SQLITE_DISPLAY_QUERIES_H_
#define QUIBEX_SERVER_STORE_SQLITE_DISPLAY_QUERIES_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "server/store/display_queries.h"

struct sqlite3;

namespace AdServer {

class SqliteDisplayQueries : public DisplayQueries {
 public:
  // The SQL of the aggregate reads, with the parameters sqlite_display_queries.cpp
  // names.
  using AggregateSql = DisplayAggregateSql;

  // Opens the database at `path` for reading. Null, with `*error`, when it
  // cannot be opened or lacks the receive time column or the roll-ups.
  static std::unique_ptr<SqliteDisplayQueries> Open(const std::string& path,
                                                    std::chrono::milliseconds time_limit,
                                                    std::string* error,
                                                    const AggregateSql* aggregates = nullptr);
  ~SqliteDisplayQueries() override;

  QueryFailure Summaries(const TimeRange& range, const std::string& place, std::size_t max_rows,
                         std::vector<DisplaySummary>* rows, bool* truncated,
                         std::string* error) override;
  QueryFailure Places(const TimeRange& range, std::size_t max_places,
                      std::vector<std::string>* places, std::string* error) override;
  QueryFailure Buckets(const TimeRange& range, const std::string& place, std::int64_t bucket_ms,
                       std::vector<TimeBucket>* buckets, std::string* error) override;
  QueryFailure Entries(const TimeRange& range, const std::string& place, std::int64_t offset,
                       const EntryKey* after, std::int64_t limit,
                       std::vector<DisplayEntry>* entries, std::int64_t* total,
                       std::string* error) override;

  // The query plan SQLite chooses for each statement, one line per step,
  // for the test that every statement reads through an index.
  std::vector<std::string> QueryPlansForTesting();

 private:
  class Query;

  SqliteDisplayQueries(sqlite3* db, std::chrono::milliseconds time_limit,
                       const AggregateSql& aggregates);
  // Every statement, for the checks at Open and the plans.
  std::vector<const char*> AllStatements() const;
  static int OnProgress(void* self);

  platform::Mutex mutex_;  // one statement at a time on the connection
  sqlite3* const db_ GUARDED_BY(mutex_);
  const std::chrono::milliseconds time_limit_;
  const AggregateSql aggregates_;
  // When the running statement is to be interrupted, in steady clock ticks;
  // read by the progress callback.
  std::atomic<std::chrono::steady_clock::rep> deadline_{0};
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_SQLITE_DISPLAY_QUERIES_H_
