// What the console's page and its API show for one query: the summaries, the
// places, the time chart's bars and a page of entries, loaded from the
// display queries, and their renderings as HTML, SVG, JSON and CSV. Every
// text that came from a client is escaped in each (console_text.h).
//
// Sizes: a view holds at most kMaxSummaryRows summaries and kMaxPlaces
// places (and says when there were more); an entries page at most 1000
// entries (console_query.h).
//
// Thread safety: pure functions apart from the queries' own.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_VIEW_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_VIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/console/console_query.h"
#include "server/store/display_queries.h"

namespace AdServer {

constexpr std::size_t kMaxSummaryRows = 5000;
constexpr std::size_t kMaxPlaces = 500;

struct SummaryView {
  ConsoleQuery query;
  std::vector<DisplaySummary> rows;
  bool truncated = false;
  std::vector<std::string> places;  // every place of the range, for the filter
  // The range as the request gave it, for the page's filter fields: empty
  // where the default applies, so that a refresh follows the clock.
  std::string from_text;
  std::string to_text;
};

struct EntriesView {
  ConsoleQuery query;
  std::vector<DisplayEntry> entries;
  std::int64_t total = 0;
};

// Loads what the summary (and the page) shows: the rows of query.place (or
// of every place) and the places of the range.
QueryFailure LoadSummary(DisplayQueries* queries, const ConsoleQuery& query, SummaryView* view,
                         std::string* error);

// {"from": ..., "to": ..., "place": ..., "rows": [...], "truncated": ...,
//  "places": [...], "totals": {...}}
std::string SummaryJson(const SummaryView& view);
// {"from", "to", "place", "offset", "limit", "total", "next", "entries": [...]}
std::string EntriesJson(const EntriesView& view);
// One header line, then one line per entry.
std::string EntriesCsv(const EntriesView& view);
// {"from", "to", "place", "bucketMs", "buckets": [...]}
std::string BucketsJson(const ConsoleQuery& query, const std::vector<TimeBucket>& buckets);

// The whole page: the filter form, both charts and the summary table; its
// script refreshes the figures every `refresh_seconds`.
std::string PageHtml(const SummaryView& view, const std::string& places_svg,
                     const std::string& time_svg, int refresh_seconds);
// The form a browser posts the token with; `failed` adds that the last one
// was wrong.
std::string LoginHtml(bool failed);
// A page that shows `message` (status `status`), with a link back to the
// page.
std::string ErrorHtml(int status, const std::string& message);
// {"error": message}
std::string ErrorJson(const std::string& message);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_VIEW_H_
