/*
 * Builds the console's charts as SVG text: one horizontal bar per place, or one upright bar per
 * hour or day. Everything is laid out in the fixed units of the viewBox, with y growing downwards.
 * A time chart first finds its largest value, which decides the unit and the grid; the grid then
 * returns the value at the plot's top edge, and the bars are scaled against that same number so
 * that they agree with the lines. Place names are escaped before they enter the markup. Nothing is
 * kept between calls.
 */
#include "server/console/console_charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "server/console/console_numbers.h"
#include "server/console/console_text.h"

namespace AdServer {
namespace {

constexpr int kWidth = kChartWidth;
// Places chart: labels on the left, bars to their right.
constexpr int kLabelWidth = 250;
// Room to the right of the longest bar for its duration, which is drawn outside the bar.
constexpr int kValueWidth = 66;
constexpr int kRowHeight = 24;
// Less than the row height, which leaves (24 - 16) / 2 = 4 units above and below each bar.
constexpr int kBarHeight = 16;
constexpr int kTop = 8;
// Longer place names are shortened in the label; the full name stays in the tooltip.
constexpr std::size_t kLabelCharacters = 26;
// Time charts.
constexpr int kPlotLeft = 64;
constexpr int kPlotRight = kWidth - 14;
constexpr int kPlotTop = 14;
constexpr int kPlotHeight = 180;
// Holds the tick marks, the time labels and the axis title below the plot.
constexpr int kAxisHeight = 46;
// The largest number of time labels under the axis, whatever the range.
constexpr int kTimeLabels = 5;

// A coordinate with one decimal, which keeps the markup short.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Inserts its arguments as they are, so `id`, `extra` and `title` must be fixed text that needs no
// escaping. `extra` holds further attributes and must be empty or begin with a space. The title
// appears both as the label for screen readers and as the tooltip.
std::string SvgOpen(const std::string& id, const std::string& extra, int height,
                    const std::string& title) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + id + "\" class=\"chart\"" + extra +
         " viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(height) +
         "\" role=\"img\" aria-label=\"" + title + "\"><title>" + title + "</title>";
}

// Centred across the whole chart, with `y` as the text's baseline. Unlike the other small helpers
// it escapes its text.
std::string Message(int y, const std::string& text) {
  return "<text class=\"empty\" x=\"" + std::to_string(kWidth / 2) + "\" y=\"" + std::to_string(y) +
         "\" text-anchor=\"middle\">" + HtmlText(text) + "</text>";
}

std::string Line(const char* css, double x1, double y1, double x2, double y2) {
  return std::string("<line class=\"") + css + "\" x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) +
         "\" x2=\"" + Number(x2) + "\" y2=\"" + Number(y2) + "\"/>";
}

// "2026-12-23 14:00" or "2026-12-23": a bar's start in its tooltip.
std::string BarTime(std::int64_t ms, std::int64_t bucket_ms) {
  // Cuts by position: the date is the first ten characters of the UTC text, and hours and minutes
  // are the five from position 11. Buckets of a day or more need no time.
  const std::string utc = UtcText(ms);
  return bucket_ms < kDayMs ? utc.substr(0, 10) + " " + utc.substr(11, 5) : utc.substr(0, 10);
}

// "12-23 14:00" or "2026-12-23": a bar's start under the axis.
std::string AxisTime(std::int64_t ms, std::int64_t bucket_ms) {
  // Hourly labels drop the year to stay narrow; daily ones show the full date.
  const std::string utc = UtcText(ms);
  return bucket_ms < kDayMs ? utc.substr(5, 5) + " " + utc.substr(11, 5) : utc.substr(0, 10);
}

std::string Reports(std::int64_t count) {
  return CountText(count) + (count == 1 ? " report" : " reports");
}

// What the bars of a time chart show: each bucket's value in the axis's
// unit, the axis title and a value's text for a tooltip.
struct Measure {
  // A raw value is divided by this to get the axis's unit; 1 leaves counts as they are.
  double divisor = 1;
  std::string axis_title;
  // Null until MeasureOf sets it, so a Measure is used only after coming from there.
  std::int64_t (*value)(const TimeBucket&) = nullptr;
};

// `top` is the largest raw value, in milliseconds for display time. It picks one unit for the
// whole chart, so all bars share it.
Measure MeasureOf(TimeMeasure measure, std::int64_t top) {
  Measure m;
  if (measure == TimeMeasure::kImpressions) {
    m.axis_title = "impressions";
    m.value = [](const TimeBucket& b) { return b.count; };
    return m;
  }
  const DurationUnit unit = UnitFor(top);
  m.divisor = static_cast<double>(unit.ms);
  m.axis_title = std::string("display time (") + unit.name + ")";
  m.value = [](const TimeBucket& b) { return b.totalDisplayMs; };
  return m;
}

// The zero line, the grid lines and their values, up to `top` (in the
// axis's unit), returning the plot's top value.
double Grid(std::string* svg, double top, bool whole) {
  // `whole` is for counts, where a line at 0.5 would mean nothing. The plot's top is rounded up to
  // a full step: for a top of 7 the step is 2 and the plot ends at 8. With no data it is one step,
  // never zero, so callers can divide by it. The 1e-9 keeps a rounding error from adding an empty
  // step.
  double step = GridStep(top);
  if (whole) step = std::max(1.0, step);
  const double plot_top = std::max(step, std::ceil(top / step - 1e-9) * step);
  const double axis_y = kPlotTop + kPlotHeight;
  // Multiplies instead of adding up steps, so errors do not accumulate, and the small tolerance
  // makes sure the topmost line is drawn.
  for (int i = 0; i * step <= plot_top + step * 1e-9; ++i) {
    const double y = axis_y - kPlotHeight * (i * step) / plot_top;
    *svg += Line(i == 0 ? "axis" : "grid", kPlotLeft, y, kPlotRight, y);
    *svg += "<text class=\"tick\" x=\"" + std::to_string(kPlotLeft - 6) + "\" y=\"" +
            Number(y + 4) + "\" text-anchor=\"end\">" + SignificantText(i * step) + "</text>";
  }
  return plot_top;
}

}  // namespace

// Rounds a quarter of `top` up to 1, 2, 5 or 10 times a power of ten, so at most four steps reach
// the top. For 90 the quarter is 22.5, the power 10 and the factor 2.25, which becomes 5: a step
// of 50.
double GridStep(double top) {
  // Written as a negation so that NaN is caught along with zero and negative values; the logarithm
  // below needs a positive, finite number.
  if (!(top > 0) || !std::isfinite(top)) return 1;
  const double rough = top / 4;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double f = rough / power;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

std::string PlacesChartSvg(const std::vector<PlaceTotal>& places) {
  const int rows = static_cast<int>(places.size());
  // At least one row high, which leaves room for the message when there are no places.
  const int height = kTop * 2 + std::max(rows, 1) * kRowHeight;
  std::string svg = SvgOpen("places-chart", "", height, "Display time per place");
  if (places.empty())
    return svg + Message(kTop + 17, "no display reports in this range") + "</svg>";
  // Starts at 1 so that the division below holds even when every total is zero.
  std::int64_t top = 1;
  for (const PlaceTotal& p : places) top = std::max(top, p.totalDisplayMs);
  const int bar_room = kWidth - kLabelWidth - kValueWidth;
  svg += Line("axis", kLabelWidth, kTop, kLabelWidth, kTop + rows * kRowHeight);
  for (int i = 0; i < rows; ++i) {
    const PlaceTotal& p = places[static_cast<std::size_t>(i)];
    const int y = kTop + i * kRowHeight;
    // At least one unit wide, so a place with very little display time still shows a bar.
    const double width =
        std::max(1.0, static_cast<double>(bar_room) * static_cast<double>(p.totalDisplayMs) /
                          static_cast<double>(top));
    // A row with `others` above zero stands for several places together; it is named by their
    // number and its placeId is not used.
    const bool others = p.others > 0;
    const std::string name =
        others ? "others (" + std::to_string(p.others) + " places)" : HtmlText(p.placeId);
    // Shortened first and escaped afterwards; the other way round the cut could fall inside an
    // escape sequence.
    const std::string label = others ? name : HtmlText(ShortText(p.placeId, kLabelCharacters));
    // `name` is already escaped here and must not be escaped again.
    const std::string tip =
        name + ": " + DurationText(p.totalDisplayMs) + " in " + Reports(p.count);
    svg += std::string("<g class=\"place") + (others ? " others" : "") +
           "\"><text class=\"label\" x=\"" + std::to_string(kLabelWidth - 6) + "\" y=\"" +
           std::to_string(y + 16) + "\" text-anchor=\"end\">";
    svg += label;
    svg += "<title>" + name + "</title></text>";
    svg += std::string("<rect class=\"bar") + (others ? " others" : "") + "\" x=\"" +
           std::to_string(kLabelWidth) + "\" y=\"" +
           std::to_string(y + (kRowHeight - kBarHeight) / 2) + "\" width=\"" + Number(width) +
           "\" height=\"" + std::to_string(kBarHeight) + "\"><title>" + tip + "</title></rect>";
    svg += "<text class=\"value\" x=\"" + Number(kLabelWidth + width + 6) + "\" y=\"" +
           std::to_string(y + 16) + "\">" + DurationText(p.totalDisplayMs) + "</text></g>";
  }
  return svg + "</svg>";
}

std::string TimeChartSvg(const TimeRange& range, std::int64_t bucket_ms,
                         const std::vector<TimeBucket>& buckets, TimeMeasure measure) {
  const bool impressions = measure == TimeMeasure::kImpressions;
  const int height = kPlotTop + kPlotHeight + kAxisHeight;
  const std::string title = std::string(impressions ? "Impressions" : "Display time") +
                            (bucket_ms < kDayMs ? " per hour" : " per day");
  std::string svg =
      SvgOpen(impressions ? "impressions-chart" : "display-chart",
              bucket_ms < kDayMs ? " data-bucket=\"hour\"" : " data-bucket=\"day\"", height, title);
  // May stay 0 when there is no data; the grid still returns a top value above zero.
  std::int64_t top = 0;
  for (const TimeBucket& b : buckets) top = std::max(top, impressions ? b.count : b.totalDisplayMs);
  const Measure m = MeasureOf(measure, top);
  const double plot_top = Grid(&svg, static_cast<double>(top) / m.divisor, impressions);
  const int axis_y = kPlotTop + kPlotHeight;
  // Axis titles: the value on the left, the time underneath.
  svg += "<text class=\"axis-title\" transform=\"translate(14 " +
         std::to_string(kPlotTop + kPlotHeight / 2) + ") rotate(-90)\" text-anchor=\"middle\">" +
         m.axis_title + "</text>";
  svg += "<text class=\"axis-title\" x=\"" + std::to_string((kPlotLeft + kPlotRight) / 2) +
         "\" y=\"" + std::to_string(height - 6) + "\" text-anchor=\"middle\">" +
         (bucket_ms < kDayMs ? "hour (UTC)" : "day (UTC)") + "</text>";
  // Buckets are numbered from the Unix epoch, and `first` is the one holding the range's start.
  // The end is exclusive, hence the - 1: from 00:00 to 02:00 in hours gives 2 buckets, not 3. The
  // range must not be empty, since the slot width is divided by this count.
  const std::int64_t first = range.from_ms / bucket_ms;
  const std::int64_t count = (range.to_ms - 1) / bucket_ms - first + 1;
  const double slot = (kPlotRight - kPlotLeft) / static_cast<double>(count);
  // Rounded up so that no more than kTimeLabels labels appear: 24 hours give (24 + 4) / 5 = 5,
  // with labels at 0, 5, 10, 15 and 20.
  const std::int64_t step = std::max<std::int64_t>(1, (count + kTimeLabels - 1) / kTimeLabels);
  for (std::int64_t i = 0; i < count; i += step) {
    const double x = kPlotLeft + slot * static_cast<double>(i);
    svg += Line("tick-mark", x, axis_y, x, axis_y + 4);
    svg += "<text class=\"tick\" x=\"" + Number(x) + "\" y=\"" + std::to_string(axis_y + 17) +
           "\">" + AxisTime((first + i) * bucket_ms, bucket_ms) + "</text>";
  }
  if (buckets.empty()) {
    svg += Message(kPlotTop + kPlotHeight / 2, "no display reports in this range");
  }
  for (const TimeBucket& b : buckets) {
    const std::int64_t i = b.startMs / bucket_ms - first;
    // Buckets outside the range would be drawn beyond the plot, and empty ones would get the
    // minimum height below, so both are skipped.
    if (i < 0 || i >= count || m.value(b) <= 0) continue;
    const double h =
        std::max(1.0, kPlotHeight * (static_cast<double>(m.value(b)) / m.divisor) / plot_top);
    // Slots wider than 4 units leave a gap of one unit on each side: a slot of 10 gives a bar of
    // 8. Narrower ones are filled completely, as the gaps would take up most of the bar.
    const double x = kPlotLeft + slot * static_cast<double>(i) + (slot > 4 ? 1 : 0);
    svg += "<rect class=\"bar\" x=\"" + Number(x) + "\" y=\"" + Number(axis_y - h) + "\" width=\"" +
           Number(std::max(0.5, slot > 4 ? slot - 2 : slot)) + "\" height=\"" + Number(h) +
           "\"><title>" + BarTime(b.startMs, bucket_ms) + ": " + Reports(b.count) + ", " +
           DurationText(b.totalDisplayMs) + "</title></rect>";
  }
  return svg + "</svg>";
}

}  // namespace AdServer
