/*
 * Feeds small hand-made summary rows to the three summing functions and compares the totals with
 * figures worked out by hand. The rows are listed by place, as the headline and place sums need.
 * Rows with a count of zero but left-out entries are mixed in, since they add to some totals and
 * not to others.
 */
#include "server/console/console_figures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AdServer {
namespace {

// Sets both averages to `fraction`, so a test cannot tell the two apart by value.
DisplaySummary Row(const std::string& place, const std::string& content, std::int64_t count,
                   std::int64_t ms, double fraction = 0.5, std::int64_t left_out = 0) {
  DisplaySummary r;
  r.placeId = place;
  r.contentName = content;
  r.count = count;
  r.totalDisplayMs = ms;
  r.averageFraction = fraction;
  r.averageSizeRatio = fraction;
  r.leftOut = left_out;
  return r;
}

TEST(ConsoleFiguresTest, HeadlineCountsImpressionsReportsPlacesAndLeftOut) {
  // Place A's second row has no impressions but 2 left-out entries: it adds to reports (7 + 3 =
  // 10), and A still counts as one place.
  const Headline h = HeadlineOf({Row("A", "a.gif", 2, 3000, 0.5, 1), Row("A", "b.gif", 0, 0, 0, 2),
                                 Row("B", "a.gif", 5, 1000)});
  EXPECT_EQ(h.impressions, 7);
  EXPECT_EQ(h.totalDisplayMs, 4000);
  EXPECT_EQ(h.leftOut, 3);
  EXPECT_EQ(h.reports, 10);
  EXPECT_EQ(h.places, 2);
  EXPECT_EQ(HeadlineOf({}).places, 0);
}

TEST(ConsoleFiguresTest, PlacesGoByDisplayTimeAndTheRestBecomeOthers) {
  // Rows come sorted by place; the totals by display time, ties by count
  // then by id.
  std::vector<DisplaySummary> rows;
  // Place P(10 + i) gets 100 * (i % 5) ms and 1 + i reports. Five places reach 400 ms, those with
  // i = 4, 9, 14, 19 and 24, and the higher count puts P34, P29 and P24 first.
  for (int i = 0; i < 25; ++i) {
    const std::string place = "P" + std::to_string(10 + i);
    rows.push_back(Row(place, "a.gif", 1, 100 * (i % 5)));
    rows.push_back(Row(place, "b.gif", i, 0));
  }
  const std::vector<PlaceTotal> top = TotalsByPlace(rows, 3);
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].placeId, "P34");  // 400 ms, the most reports among those
  EXPECT_EQ(top[1].placeId, "P29");
  EXPECT_EQ(top[2].placeId, "P24");
  EXPECT_EQ(top[3].placeId, "");
  EXPECT_EQ(top[3].others, 22);
  std::int64_t ms = 0, count = 0;
  for (const PlaceTotal& t : top) ms += t.totalDisplayMs, count += t.count;
  EXPECT_EQ(ms, 5 * (0 + 100 + 200 + 300 + 400));
  // The "a.gif" rows give 25 reports and the "b.gif" rows 0 + 1 + ... + 24 = 300; folding must
  // lose none of them.
  EXPECT_EQ(count, 25 + 24 * 25 / 2);
  // One place beyond the top is named, not folded into "others (1 places)".
  rows.resize(8);
  const std::vector<PlaceTotal> four = TotalsByPlace(rows, 3);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[3].others, 0);
}

TEST(ConsoleFiguresTest, BannersSumOverPlacesWithCountWeightedAverages) {
  // Place C never showed a.gif, so its row raises leftOut to 5 but leaves places at 2 and the
  // average unweighted by it.
  const std::vector<ContentTotal> banners =
      TotalsByContent({Row("A", "a.gif", 1, 1000, 1.0), Row("A", "b.gif", 1, 9000, 0.2),
                       Row("B", "a.gif", 3, 3000, 0.2, 4), Row("C", "a.gif", 0, 0, 0, 1)});
  ASSERT_EQ(banners.size(), 2u);
  EXPECT_EQ(banners[0].contentName, "b.gif");
  EXPECT_EQ(banners[1].contentName, "a.gif");
  EXPECT_EQ(banners[1].count, 4);
  EXPECT_EQ(banners[1].totalDisplayMs, 4000);
  EXPECT_EQ(banners[1].leftOut, 5);
  EXPECT_EQ(banners[1].places, 2);
  EXPECT_DOUBLE_EQ(banners[1].averageFraction, (1.0 + 3 * 0.2) / 4);
}

}  // namespace
}  // namespace AdServer
