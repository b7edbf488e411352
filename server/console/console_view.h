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
  bool sign_out = false;   // the page offers to sign out (a console with a token)
  bool campaigns = false;  // the page links to the campaign pages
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
// {"from", "to", "place", "offset", "limit", "total", "next", "nextAfter",
//  "entries": [...]}: "next" the offset of the next page (null after the
// last, and when paging by key), "nextAfter" the `after` of the next page
// (null when this one is not full).
std::string EntriesJson(const EntriesView& view);
// One header line, then one line per entry.
std::string EntriesCsv(const EntriesView& view);
// {"from", "to", "place", "bucketMs", "buckets": [...]}
std::string BucketsJson(const ConsoleQuery& query, const std::vector<TimeBucket>& buckets);

// The range for people, as the request gave it: "2027-01-01 to 2027-01-02
// UTC" for from=2027-01-01&to=2027-01-02 (a date alone as `to` being that
// whole day), the times themselves where a side was left to its default,
// "last 24 hours: ..." when both were.
std::string RangeText(const ConsoleQuery& query, const std::string& from_text,
                      const std::string& to_text);

// The whole page: the filter form, then (in <main id="figures">) the
// headline figures, the impressions and display-time charts over `buckets`,
// the places chart, the banners table and the table per place and content;
// its script reloads <main> every `refresh_seconds` with one request for the
// page, which runs one query per figure.
std::string PageHtml(const SummaryView& view, const std::vector<TimeBucket>& buckets,
                     int refresh_seconds);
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
