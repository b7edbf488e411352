// AdServer::PostgresDisplayQueries: the console's queries on a PostgreSQL
// report store (postgres_report_database.h), on a connection of its own, so
// that the console never waits behind the server's commits. Its sessions are
// read-only (default_transaction_read_only), so it cannot change what it
// reads.
//
// The client's texts are kept there as byte strings (bytea); they come back
// byte for byte, as the SQLite queries give them. Parameters are bound
// through libpq's parameterized statements, and the results are read in
// binary form.
//
// Every query runs under PostgreSQL's statement_timeout set to the time
// limit: one that runs longer is cancelled by the server and returns
// kTimedOut. A lost connection (the database server restarted or went away)
// fails the query that found it, with the reason; the next query connects
// again, so the console answers again as soon as the database is back. The
// statements, all of them in postgres_display_queries.cpp, read the receive
// time column and its indexes that the store's schema version 3 provides.
//
// Thread safety: as DisplayQueries; the queries take turns on the one
// connection. Ownership: owns the connection, closed by the destructor.
#ifndef QUIBEX_SERVER_STORE_POSTGRES_DISPLAY_QUERIES_H_
#define QUIBEX_SERVER_STORE_POSTGRES_DISPLAY_QUERIES_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "server/store/display_queries.h"
#include "server/store/postgres_connection.h"

namespace AdServer {

class PostgresDisplayQueries : public DisplayQueries {
 public:
  // The SQL of the aggregate reads, with the parameters postgres_display_queries.cpp
  // names.
  using AggregateSql = DisplayAggregateSql;

  // Connects to the database at `uri` (postgresql://...) for reading. Null,
  // with `*error`, for a URI libpq cannot read or that carries a password,
  // and for a database that answers but lacks the receive time column. A
  // database that cannot be reached now is no error: the queries fail with
  // the reason until it can.
  static std::unique_ptr<PostgresDisplayQueries> Open(const std::string& uri,
                                                      std::chrono::milliseconds time_limit,
                                                      std::string* error,
                                                      const AggregateSql* aggregates = nullptr);
  ~PostgresDisplayQueries() override;

  PostgresDisplayQueries(const PostgresDisplayQueries&) = delete;
  PostgresDisplayQueries& operator=(const PostgresDisplayQueries&) = delete;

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

  // The plan PostgreSQL chooses for each statement (EXPLAIN, sequential
  // scans discouraged so that a small table shows which index can serve),
  // one text per statement, for the test that every statement can read
  // through an index.
  std::vector<std::string> QueryPlansForTesting();

 private:
  class Query;

  PostgresDisplayQueries(std::string uri, std::chrono::milliseconds time_limit,
                         const AggregateSql& aggregates);
  Connection Connect(std::string* error) REQUIRES(mutex_);
  bool EnsureConnected(std::string* error) REQUIRES(mutex_);

  platform::Mutex mutex_;  // one statement at a time on the connection
  const std::string uri_;
  const std::chrono::milliseconds time_limit_;
  const AggregateSql aggregates_;
  pg_conn* conn_ GUARDED_BY(mutex_) = nullptr;  // null until connected, or after a loss
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_POSTGRES_DISPLAY_QUERIES_H_
