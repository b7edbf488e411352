#include "server/console/console_charts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AdServer {
namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(ConsoleChartsTest, OneBarPerPlaceWithItsNameEscapedAndLongNamesCut) {
  const std::string hostile = "<img src=x onerror=alert(1)>";
  const std::string long_name(60, 'L');
  const std::vector<DisplaySummary> rows = {
      {hostile, "a.gif", 2, 3000, 0.5, 0.5, 0, 0, 0},
      {hostile, "b.gif", 1, 1000, 0.5, 0.5, 0, 0, 0},
      {long_name, "c.gif", 1, 500, 0.5, 0.5, 0, 0, 0},
  };
  const std::vector<PlaceTotal> places = TotalsByPlace(rows);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].totalDisplayMs, 4000);
  EXPECT_EQ(places[0].count, 3);

  const std::string svg = PlacesChartSvg(places);
  EXPECT_EQ(Count(svg, "<rect class=\"bar\""), 2u);
  EXPECT_EQ(svg.find("<img"), std::string::npos);
  EXPECT_NE(svg.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The label is cut; the tooltip has the whole name.
  EXPECT_NE(svg.find(std::string(31, 'L') + "\xE2\x80\xA6"), std::string::npos);
  EXPECT_NE(svg.find("<title>" + long_name + "</title>"), std::string::npos);
  EXPECT_NE(svg.find("4.0 s in 3 reports"), std::string::npos);
}

TEST(ConsoleChartsTest, ManyPlacesAreCappedAndTheRestNamed) {
  std::vector<PlaceTotal> places;
  for (int i = 0; i < 130; ++i) places.push_back({"P" + std::to_string(1000 + i), 1, 10});
  const std::string svg = PlacesChartSvg(places);
  EXPECT_EQ(Count(svg, "<rect class=\"bar\""), kMaxChartPlaces);
  EXPECT_NE(svg.find("and 30 more places"), std::string::npos);
  EXPECT_NE(PlacesChartSvg({}).find("no display reports"), std::string::npos);
}

TEST(ConsoleChartsTest, TimeChartHasABarPerIntervalThatHoldsEntries) {
  // 2026-12-23T00:00Z to 06:00Z, by hour: six intervals, two with entries.
  const std::int64_t day = 1797984000000;
  const TimeRange range{day, day + 6 * kHourMs};
  const std::vector<TimeBucket> buckets = {{day + kHourMs, 2, 5000}, {day + 4 * kHourMs, 1, 2500}};
  const std::string svg = TimeChartSvg(range, kHourMs, buckets);
  EXPECT_EQ(Count(svg, "<rect class=\"bar\""), 2u);
  EXPECT_NE(svg.find("2026-12-23 01:00: 5.0 s in 2 reports"), std::string::npos);
  EXPECT_NE(svg.find("id=\"hours-chart\""), std::string::npos);
  // The taller bar is the plot's full height.
  EXPECT_NE(svg.find("height=\"200.0\""), std::string::npos);
  EXPECT_NE(TimeChartSvg(range, kDayMs, {}).find("id=\"days-chart\""), std::string::npos);
}

TEST(ConsoleChartsTest, DurationsForPeople) {
  EXPECT_EQ(DurationText(850), "850 ms");
  EXPECT_EQ(DurationText(12500), "12.5 s");
  EXPECT_EQ(DurationText(192000), "3.2 min");
  EXPECT_EQ(DurationText(14760000), "4.1 h");
}

}  // namespace
}  // namespace AdServer
