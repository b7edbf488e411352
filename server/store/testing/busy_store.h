// A report store of many entries made in a moment, on SQLite or PostgreSQL,
// for the tests and benchmarks that load the console on a busy store: the
// rows are written by SQL rather than through ReportStore::Record (a few
// hundred thousand entries in about a second), and the roll-ups are made
// from them as the schema steps make them, so that the store reads as one
// the server wrote.
#ifndef QUIBEX_SERVER_STORE_TESTING_BUSY_STORE_H_
#define QUIBEX_SERVER_STORE_TESTING_BUSY_STORE_H_

#include <cstdint>
#include <string>

namespace AdServer {
namespace test {

struct BusyStore {
  std::int64_t messages = 0;  // of 4 entries each
  std::int64_t places = 50;   // "place-0" ...
  std::int64_t banners = 4;   // "banner-0.gif" ...
  // The receive times, spread evenly from `from_ms` (included) to `to_ms`.
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
};

// Entry k of the store: place k % places, banner k / places % banners (so
// that every place shows every banner), display time 1000 + k % 1000 ms,
// fraction 0.5, size ratio 0.25, every one valid.
std::int64_t BusyStoreDisplayMs(std::int64_t entry);

// Makes the store at `location` (a new SQLite file, or an empty PostgreSQL
// database named by a postgresql:// URI), at the latest schema version,
// with the entries of `shape`. False, with `*error`, on a failure.
bool MakeBusyStore(const std::string& location, const BusyStore& shape, std::string* error);

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_TESTING_BUSY_STORE_H_
