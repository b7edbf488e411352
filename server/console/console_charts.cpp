#include "server/console/console_charts.h"

#include <algorithm>
#include <cstdio>

#include "server/console/console_text.h"

namespace AdServer {
namespace {

constexpr int kWidth = 760;
// Places chart: labels on the left, bars to their right.
constexpr int kLabelWidth = 290;
constexpr int kValueWidth = 90;
constexpr int kRowHeight = 26;
constexpr int kBarHeight = 18;
constexpr int kTop = 8;
constexpr std::size_t kLabelCharacters = 32;
// Time chart.
constexpr int kPlotLeft = 70;
constexpr int kPlotTop = 12;
constexpr int kPlotHeight = 200;
constexpr int kAxisHeight = 40;
constexpr int kTimeLabels = 6;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string SvgOpen(const char* id, int height, const char* title) {
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"") + id +
         "\" class=\"chart\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
         std::to_string(height) + "\" role=\"img\" aria-label=\"" + title + "\"><title>" + title +
         "</title>";
}

std::string Message(int y, const std::string& text) {
  return "<text class=\"empty\" x=\"" + std::to_string(kWidth / 2) + "\" y=\"" + std::to_string(y) +
         "\" text-anchor=\"middle\">" + HtmlText(text) + "</text>";
}

// "2026-12-23 14:00" or "2026-12-23" for a bar's start.
std::string BarTime(std::int64_t ms, std::int64_t bucket_ms) {
  const std::string utc = UtcText(ms);
  return bucket_ms < kDayMs ? utc.substr(0, 10) + " " + utc.substr(11, 5) : utc.substr(0, 10);
}

}  // namespace

std::string DurationText(std::int64_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  const double seconds = static_cast<double>(ms) / 1000.0;
  if (seconds < 120) return Number(seconds) + " s";
  if (seconds < 7200) return Number(seconds / 60) + " min";
  return Number(seconds / 3600) + " h";
}

std::vector<PlaceTotal> TotalsByPlace(const std::vector<DisplaySummary>& rows) {
  std::vector<PlaceTotal> places;
  for (const DisplaySummary& row : rows) {
    if (places.empty() || places.back().placeId != row.placeId) {
      places.push_back(PlaceTotal{row.placeId, 0, 0});
    }
    places.back().count += row.count;
    places.back().totalDisplayMs += row.totalDisplayMs;
  }
  return places;
}

std::string PlacesChartSvg(const std::vector<PlaceTotal>& places) {
  const std::size_t shown = std::min(places.size(), kMaxChartPlaces);
  const bool more = places.size() > shown;
  const int rows = static_cast<int>(shown) + (more ? 1 : 0);
  const int height = kTop * 2 + std::max(rows, 1) * kRowHeight;
  std::string svg = SvgOpen("places-chart", height, "Display time per place");
  if (shown == 0) return svg + Message(kTop + 17, "no display reports in this range") + "</svg>";
  std::int64_t top = 1;
  for (std::size_t i = 0; i < shown; ++i) top = std::max(top, places[i].totalDisplayMs);
  const int bar_room = kWidth - kLabelWidth - kValueWidth;
  for (std::size_t i = 0; i < shown; ++i) {
    const PlaceTotal& p = places[i];
    const int y = kTop + static_cast<int>(i) * kRowHeight;
    const double width =
        std::max(1.0, static_cast<double>(bar_room) * static_cast<double>(p.totalDisplayMs) /
                          static_cast<double>(top));
    const std::string name = HtmlText(p.placeId);
    const std::string tip = name + ": " + DurationText(p.totalDisplayMs) + " in " +
                            std::to_string(p.count) + (p.count == 1 ? " report" : " reports");
    svg += "<g class=\"place\"><text class=\"label\" x=\"" + std::to_string(kLabelWidth - 8) +
           "\" y=\"" + std::to_string(y + 14) + "\" text-anchor=\"end\">" +
           HtmlText(ShortText(p.placeId, kLabelCharacters)) + "<title>" + name + "</title></text>";
    svg += "<rect class=\"bar\" x=\"" + std::to_string(kLabelWidth) + "\" y=\"" +
           std::to_string(y + (kRowHeight - kBarHeight) / 2 - 2) + "\" width=\"" + Number(width) +
           "\" height=\"" + std::to_string(kBarHeight) + "\"><title>" + tip + "</title></rect>";
    svg += "<text class=\"value\" x=\"" + Number(kLabelWidth + width + 6) + "\" y=\"" +
           std::to_string(y + 14) + "\">" + DurationText(p.totalDisplayMs) + "</text></g>";
  }
  if (more) {
    svg += Message(kTop + static_cast<int>(shown) * kRowHeight + 14,
                   "and " + std::to_string(places.size() - shown) +
                       " more places; choose one with the place filter");
  }
  return svg + "</svg>";
}

std::string TimeChartSvg(const TimeRange& range, std::int64_t bucket_ms,
                         const std::vector<TimeBucket>& buckets) {
  const int height = kPlotTop + kPlotHeight + kAxisHeight;
  const char* title = bucket_ms < kDayMs ? "Display time per hour" : "Display time per day";
  std::string svg = SvgOpen(bucket_ms < kDayMs ? "hours-chart" : "days-chart", height, title);
  const std::int64_t first = range.from_ms / bucket_ms;
  const std::int64_t count = (range.to_ms - 1) / bucket_ms - first + 1;
  const double plot_width = kWidth - kPlotLeft - 10;
  const double slot = plot_width / static_cast<double>(count);
  std::int64_t top = 0;
  for (const TimeBucket& b : buckets) top = std::max(top, b.totalDisplayMs);
  const int axis_y = kPlotTop + kPlotHeight;
  // Axis, the top value and the time labels.
  svg += "<line class=\"axis\" x1=\"" + std::to_string(kPlotLeft) + "\" y1=\"" +
         std::to_string(axis_y) + "\" x2=\"" + std::to_string(kWidth - 10) + "\" y2=\"" +
         std::to_string(axis_y) + "\"/>";
  svg += "<text class=\"tick\" x=\"" + std::to_string(kPlotLeft - 6) + "\" y=\"" +
         std::to_string(kPlotTop + 10) + "\" text-anchor=\"end\">" +
         (top > 0 ? DurationText(top) : std::string("0")) + "</text>";
  const std::int64_t step = std::max<std::int64_t>(1, (count + kTimeLabels - 1) / kTimeLabels);
  for (std::int64_t i = 0; i < count; i += step) {
    const double x = kPlotLeft + slot * static_cast<double>(i);
    svg += "<text class=\"tick\" x=\"" + Number(x) + "\" y=\"" + std::to_string(axis_y + 16) +
           "\">" + BarTime((first + i) * bucket_ms, bucket_ms) + "</text>";
  }
  if (buckets.empty()) {
    svg += Message(kPlotTop + kPlotHeight / 2, "no display reports in this range");
  }
  for (const TimeBucket& b : buckets) {
    const std::int64_t i = b.startMs / bucket_ms - first;
    if (i < 0 || i >= count || top == 0) continue;
    const double h = std::max(
        1.0, kPlotHeight * static_cast<double>(b.totalDisplayMs) / static_cast<double>(top));
    const double x = kPlotLeft + slot * static_cast<double>(i) + (slot > 4 ? 1 : 0);
    svg += "<rect class=\"bar\" x=\"" + Number(x) + "\" y=\"" + Number(axis_y - h) + "\" width=\"" +
           Number(std::max(0.5, slot > 4 ? slot - 2 : slot)) + "\" height=\"" + Number(h) +
           "\"><title>" + BarTime(b.startMs, bucket_ms) + ": " + DurationText(b.totalDisplayMs) +
           " in " + std::to_string(b.count) + (b.count == 1 ? " report" : " reports") +
           "</title></rect>";
  }
  return svg + "</svg>";
}

}  // namespace AdServer
