// The console's summaries, places and bars as the store read them before
// the hourly roll-ups: every raw row of the range added up. The equality
// test compares the readers with them on the same store.
#ifndef QUIBEX_SERVER_STORE_TESTING_RAW_ROW_QUERIES_H_
#define QUIBEX_SERVER_STORE_TESTING_RAW_ROW_QUERIES_H_

#include <chrono>
#include <memory>
#include <string>

#include "server/store/display_queries.h"

namespace AdServer {
namespace test {

// The queries on the store at `location` (as OpenDisplayQueries) with the
// raw-row statements; entries read as the server's readers read them.
std::unique_ptr<DisplayQueries> OpenRawRowQueries(const std::string& location,
                                                  std::chrono::milliseconds time_limit,
                                                  std::string* error);

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_TESTING_RAW_ROW_QUERIES_H_
