// The console's two charts as SVG, drawn by the server: display time per
// place (one horizontal bar per place) and display time per hour or day over
// a range (one vertical bar per interval). Each is a whole SVG element that
// works both as a document of its own (image/svg+xml) and inline in the
// page. Place ids are escaped (console_text.h); long ones are cut short on
// the bar's label and given whole in its tooltip. Nothing in a chart runs
// script or loads anything.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_CHARTS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_CHARTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/console/console_query.h"
#include "server/store/display_queries.h"

namespace AdServer {

// The display time of one place in a range.
struct PlaceTotal {
  std::string placeId;
  std::int64_t count = 0;
  std::int64_t totalDisplayMs = 0;
};

// At most this many bars; the chart says how many places it leaves out.
constexpr std::size_t kMaxChartPlaces = 100;

// Sums `rows` (sorted by place) per place.
std::vector<PlaceTotal> TotalsByPlace(const std::vector<DisplaySummary>& rows);

// A bar per place (`<rect class="bar">`), in the order given.
std::string PlacesChartSvg(const std::vector<PlaceTotal>& places);

// A bar per interval of `bucket_ms` from the interval that holds
// range.from_ms to the one that holds the last millisecond of the range;
// `buckets` are those that hold entries, sorted.
std::string TimeChartSvg(const TimeRange& range, std::int64_t bucket_ms,
                         const std::vector<TimeBucket>& buckets);

// A display time for people: "850 ms", "12.5 s", "3.2 min", "4.1 h".
std::string DurationText(std::int64_t ms);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_CHARTS_H_
