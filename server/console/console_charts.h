// The console's charts as SVG, drawn by the server: display time per place
// (one horizontal bar per place, most first, the top ones by name and the
// rest as one "others" bar) and impressions or display time per hour or day
// over a range (one vertical bar per interval, on a plot with a zero line,
// grid lines and labelled axes). Each is a whole SVG element that works
// both as a document of its own (image/svg+xml) and inline in the page.
// Place ids are escaped (console_text.h); long ones are cut short on the
// bar's label and given whole in its tooltip. Nothing in a chart runs script
// or loads anything.
//
// Every chart is drawn for a width of kChartWidth user units with text of
// 12 units, so that shown at its width or wider no text is under 12 px.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_CHARTS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_CHARTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/console/console_figures.h"
#include "server/console/console_query.h"
#include "server/store/display_queries.h"

namespace AdServer {

constexpr int kChartWidth = 640;

// A bar per total (`<rect class="bar">`, the "others" one also of class
// "others"), in the order given (TotalsByPlace's).
std::string PlacesChartSvg(const std::vector<PlaceTotal>& places);

// What a time chart's bars measure.
enum class TimeMeasure { kImpressions, kDisplayTime };

// A bar per interval of `bucket_ms` from the interval that holds
// range.from_ms to the one that holds the last millisecond of the range;
// `buckets` are those that hold entries, sorted. The element's id is
// "impressions-chart" or "display-chart".
std::string TimeChartSvg(const TimeRange& range, std::int64_t bucket_ms,
                         const std::vector<TimeBucket>& buckets, TimeMeasure measure);

// The step between grid lines for values up to `top`: 1, 2 or 5 times a
// power of ten, about a quarter of `top` (1 when `top` is not positive).
double GridStep(double top);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_CHARTS_H_
