// AdServer::TimeStamp: the time now, UTC, as the server writes it in its log
// lines and its report rows: ISO 8601 text to the millisecond
// ("2026-12-23T01:14:00.123Z") and the same moment in milliseconds since
// 1970.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_SERVER_STORE_TIME_STAMP_H_
#define QUIBEX_SERVER_STORE_TIME_STAMP_H_

#include <cstdint>
#include <string>

namespace AdServer {

struct TimeStamp {
  std::string text;
  std::int64_t ms = 0;
};

// Both forms from one reading of the clock.
TimeStamp TimeStampNow();

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_TIME_STAMP_H_
