// The query parameters of the console's page, charts and API, read and
// checked before any of them reaches the database (where they are bound as
// statement parameters, never written into the statement's text).
//
//   from, to   UTC; "2026-12-23", "2026-12-23T01:00", "2026-12-23T01:00:30"
//              (seconds may carry ".123"; a trailing "Z" is allowed). A date
//              alone as `to` means the end of that day, so that from=D&to=D
//              is the whole day D. Default: the 24 hours up to the end of
//              the current hour; `from` alone runs to that end, `to` alone
//              starts 24 hours before it.
//   place      one place id; empty or missing: every place.
//   bucket     "hour" or "day": the bars of the time chart; default "hour"
//              for ranges up to 7 days, "day" above. At most 1000 bars (so
//              the time chart and the page take ranges of up to 1000 days).
//   offset     entries to skip, 0 to 10^9 (default 0).
//   after      the key of the last entry of the page before, as an entries
//              answer's "nextAfter" gives it: "RECEIVEDMS.DIGEST.POSITION"
//              (the receive time in ms since 1970, the message's SHA-256 in
//              64 lowercase hex digits, the entry's place in it). The page
//              then starts right after that entry, however many entries
//              were recorded meanwhile; not together with `offset`.
//   limit      entries per page, 1 to 1000 (default 100).
//   format     "json" or "csv" (default "json").
//
// Each endpoint takes only some of them (ConsoleQueryParts); any other name,
// a name given twice, or a value out of its form or range is refused with a
// message that names the parameter.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_QUERY_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_QUERY_H_

#include <cstdint>
#include <map>
#include <string>

#include "server/store/display_queries.h"

namespace AdServer {

// `key` as the "after" parameter takes it.
std::string EntryKeyText(const EntryKey& key);

struct ConsoleQuery {
  enum class Format { kJson, kCsv };
  TimeRange range;
  std::string place;  // empty: every place
  std::int64_t bucket_ms = kHourMs;
  std::int64_t offset = 0;
  bool has_after = false;
  EntryKey after;
  std::int64_t limit = 100;
  Format format = Format::kJson;
};

// The parameters an endpoint takes, or-ed together.
enum ConsoleQueryParts : unsigned {
  kQueryRange = 1,  // from, to
  kQueryPlace = 2,
  kQueryBucket = 4,
  kQueryPaging = 8,  // offset, after, limit
  kQueryFormat = 16,
};

// The decoded parameters as the HTTP library hands them over.
using QueryParameters = std::multimap<std::string, std::string>;

// Reads `parameters` for an endpoint that takes `parts`, with `now_ms` as the
// current time for the defaults. False, with `*error` (one sentence that
// names the parameter), when a parameter is unknown to the endpoint, given
// twice or out of its form or range.
bool ParseConsoleQuery(const QueryParameters& parameters, unsigned parts, std::int64_t now_ms,
                       ConsoleQuery* query, std::string* error);

// Milliseconds since 1970 UTC now.
std::int64_t NowMs();

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_QUERY_H_
