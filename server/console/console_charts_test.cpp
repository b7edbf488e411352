/*
 * Checks the charts by looking for fragments in the SVG text, so the tests depend on exact markup
 * such as attribute order and class names. The place tests run summary rows through TotalsByPlace
 * first, and so cover the folding into "others" together with the drawing. The time tests draw one
 * set of buckets under both measures and then an empty set. Grid steps are checked on their own
 * from a table.
 */
#include "server/console/console_charts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AdServer {
namespace {

// Counts the matches of `what`, moving on by one character each time, so overlapping matches count
// too.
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
  // Rows of one place must be neighbours, since TotalsByPlace merges only runs. The two hostile
  // rows become one bar of 3000 + 1000 ms and 2 + 1 reports, hence "4 s in 3 reports" below.
  const std::vector<DisplaySummary> rows = {
      {hostile, "a.gif", 2, 3000, 0.5, 0.5, 0, 0, 0},
      {hostile, "b.gif", 1, 1000, 0.5, 0.5, 0, 0, 0},
      {long_name, "c.gif", 1, 500, 0.5, 0.5, 0, 0, 0},
  };
  const std::string svg = PlacesChartSvg(TotalsByPlace(rows));
  // The closing quote is part of the pattern, so a bar of class "bar others" would not be counted
  // here.
  EXPECT_EQ(Count(svg, "<rect class=\"bar\""), 2u);
  EXPECT_EQ(svg.find("<img"), std::string::npos);
  EXPECT_NE(svg.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The label is cut; the tooltip has the whole name.
  EXPECT_NE(svg.find(std::string(25, 'L') + "\xE2\x80\xA6"), std::string::npos);
  EXPECT_NE(svg.find("<title>" + long_name + "</title>"), std::string::npos);
  EXPECT_NE(svg.find("4 s in 3 reports"), std::string::npos);
  EXPECT_NE(PlacesChartSvg({}).find("no display reports"), std::string::npos);
}

TEST(ConsoleChartsTest, PlacesBeyondTheTopShareOneOthersBar) {
  std::vector<DisplaySummary> rows;
  // All 130 places tie on time and count, so their ids decide the order. The first 20 keep a bar
  // each and the other 110 share one: 110 times 10 ms is the 1.1 s expected below.
  for (int i = 0; i < 130; ++i) {
    rows.push_back({"P" + std::to_string(1000 + i), "a.gif", 1, 10, 0.5, 0.5, 0, 0, 0});
  }
  const std::string svg = PlacesChartSvg(TotalsByPlace(rows));
  EXPECT_EQ(Count(svg, "<rect class=\"bar\""), kTopPlaces);
  EXPECT_EQ(Count(svg, "<rect class=\"bar others\""), 1u);
  EXPECT_NE(svg.find(">others (110 places)<"), std::string::npos);
  EXPECT_NE(svg.find("1.1 s in 110 reports"), std::string::npos);
}

TEST(ConsoleChartsTest, TimeChartsHaveABarPerIntervalOnAGridFromZero) {
  // 2026-12-23T00:00Z to 06:00Z, by hour: six intervals, two with entries.
  const std::int64_t day = 1797984000000;
  const TimeRange range{day, day + 6 * kHourMs};
  // In minutes the two bars are 2.5 and 0.5; the other four intervals have no bucket and get no
  // bar.
  const std::vector<TimeBucket> buckets = {{day + kHourMs, 7, 150000},
                                           {day + 4 * kHourMs, 1, 30000}};
  const std::string display = TimeChartSvg(range, kHourMs, buckets, TimeMeasure::kDisplayTime);
  EXPECT_EQ(Count(display, "<rect class=\"bar\""), 2u);
  EXPECT_NE(display.find("id=\"display-chart\" class=\"chart\" data-bucket=\"hour\""),
            std::string::npos);
  EXPECT_NE(display.find("2026-12-23 01:00: 7 reports, 2.5 min"), std::string::npos);
  // The axis in the unit of the largest bar: 2.5 min on steps of 1 min up
  // to 3, the zero line and three grid lines, each labelled.
  EXPECT_NE(display.find(">display time (min)<"), std::string::npos);
  EXPECT_EQ(Count(display, "<line class=\"axis\""), 1u);
  EXPECT_EQ(Count(display, "<line class=\"grid\""), 3u);
  for (const char* tick : {">0<", ">1<", ">2<", ">3<"}) {
    EXPECT_NE(display.find(tick), std::string::npos) << tick;
  }
  EXPECT_NE(display.find(">hour (UTC)<"), std::string::npos);
  EXPECT_NE(display.find(">12-23 00:00<"), std::string::npos);

  // Impressions on whole steps: 7 on steps of 2 up to 8.
  const std::string shown = TimeChartSvg(range, kHourMs, buckets, TimeMeasure::kImpressions);
  EXPECT_NE(shown.find("id=\"impressions-chart\""), std::string::npos);
  EXPECT_NE(shown.find(">impressions<"), std::string::npos);
  // A quarter of 7 is 1.75, which gives a step of 2 and grid lines at 2, 4, 6 and 8; the zero line
  // is of class "axis" and not counted.
  EXPECT_EQ(Count(shown, "<line class=\"grid\""), 4u);
  EXPECT_NE(shown.find(">8<"), std::string::npos);
  // A range without entries still has its zero line and says so.
  const std::string empty = TimeChartSvg(range, kDayMs, {}, TimeMeasure::kImpressions);
  EXPECT_NE(empty.find("data-bucket=\"day\""), std::string::npos);
  EXPECT_EQ(Count(empty, "<line class=\"axis\""), 1u);
  EXPECT_NE(empty.find("no display reports"), std::string::npos);
}

TEST(ConsoleChartsTest, GridStepsAreOneTwoOrFiveTimesAPowerOfTen) {
  const struct {
    double top, step;
  } cases[] = {{0, 1}, {4, 1}, {7, 2}, {2.5, 1}, {19, 5}, {0.03, 0.01}, {1234, 500}};
  // For a positive top the expected step is the smallest allowed one that is not below a quarter
  // of it: 19 / 4 = 4.75 gives 5, and 1234 / 4 = 308.5 gives 500.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(GridStep(c.top), c.step) << c.top;
}

}  // namespace
}  // namespace AdServer
