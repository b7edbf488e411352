// The console's query cases as one table, run against each report store
// backend: a backend says how to make a fresh store location and how to run
// a statement on a connection of its own. The store is filled through
// ReportStore, and the queries are opened by OpenDisplayQueries, as the
// server does.
#ifndef QUIBEX_SERVER_STORE_TESTING_DISPLAY_QUERIES_TABLE_H_
#define QUIBEX_SERVER_STORE_TESTING_DISPLAY_QUERIES_TABLE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ade/message.h"
#include "server/store/display_queries.h"
#include "server/store/report_store.h"

namespace AdServer {
namespace test {

struct DisplayQueriesBackend {
  std::string name;
  // A location no case has used yet.
  std::function<std::string()> fresh_location;
  // Runs `sql` on a connection of its own to `location`.
  std::function<bool(const std::string& location, const std::string& sql, std::string* error)>
      execute;
};

// 2026-12-23T00:00:00Z
constexpr std::int64_t kDay = 1797984000000;

// A display report entry, reported at a fixed client time by "APP".
ADE::DisplayReport Entry(const std::string& place, const std::string& content,
                         const std::string& display_ms, const std::string& fraction = "0.5");

// A store with its real schema at a fresh location of the backend.
class DisplayQueriesTable : public ::testing::TestWithParam<const DisplayQueriesBackend*> {
 protected:
  void SetUp() override;

  // Records one message of `entries`, then moves its entries to the
  // receive time `received_ms` and rebuilds the roll-ups to match.
  void Record(std::int64_t received_ms, const std::vector<ADE::DisplayReport>& entries);
  // The same for many messages: each is recorded at once, the moves and the
  // roll-ups wait for RebuildRollUps.
  void RecordLater(std::int64_t received_ms, const std::vector<ADE::DisplayReport>& entries);
  // Runs the moves so far and fills the roll-ups from the rows again.
  void RebuildRollUps();
  // The queries on the store (a test failure when they do not open).
  std::unique_ptr<DisplayQueries> Queries(
      std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::string location_;
  std::unique_ptr<ReportStore> store_;
  int messages_ = 0;
  std::string moves_;  // the statements that move entries to their receive time
};

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_TESTING_DISPLAY_QUERIES_TABLE_H_
