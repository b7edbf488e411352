/*
 * Checks the text people read on the console page: how the range is worded, how numbers are
 * rounded, and that client text comes out escaped. The views are filled by hand, so no store is
 * needed.
 */
#include "server/console/console_view.h"

#include <gtest/gtest.h>

#include <string>

namespace AdServer {
namespace {

constexpr std::int64_t kJan2 = 1798848000000;  // 2027-01-02T00:00:00Z

TEST(ConsoleViewTest, TheRangeIsShownAsItWasAsked) {
  ConsoleQuery q;
  // The range ends at the start of January 3, so a case that shows "2027-01-02" proves that the
  // asked text is used and not the computed end.
  q.range = {kJan2 - kDayMs, kJan2 + kDayMs};
  const struct {
    const char* from;
    const char* to;
    const char* shown;
  } cases[] = {
      {"2027-01-01", "2027-01-02", "2027-01-01 to 2027-01-02 UTC"},
      {"2027-01-01T00:00:00Z", "2027-01-02T12:30", "2027-01-01 00:00:00 to 2027-01-02 12:30 UTC"},
      {"2027-01-01", "", "2027-01-01 to 2027-01-03 00:00 UTC"},
      {"", "", "last 24 hours: 2027-01-01 00:00 to 2027-01-03 00:00 UTC"},
      {"<b>", "", "&lt;b&gt; to 2027-01-03 00:00 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(RangeText(q, c.from, c.to), c.shown) << c.from << c.to;
}

TEST(ConsoleViewTest, ThePageLeadsWithTheHeadlineAndRoundsForPeople) {
  SummaryView view;
  view.query.range = {kJan2, kJan2 + kDayMs};
  view.rows = {{"<i>P</i>", "a.gif", 1234, 791658000, 0.753421, 1, 2, kJan2, kJan2 + 1000},
               {"Q", "b.gif", 2, 1500, 0.5, 1, 0, kJan2, kJan2}};
  view.places = {"<i>P</i>", "Q"};
  // The bucket matches the sums of the rows: 1234 + 2 impressions and 791658000 + 1500 ms. Reports
  // add the 2 left out, which gives 1238.
  const std::string html = PageHtml(view, {{kJan2, 1236, 791659500}}, 10);
  EXPECT_NE(html.find("<dt>Impressions</dt><dd title=\"1236\">1.24 k</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Display time</dt><dd title=\"791659500 ms\">9.16 d</dd>"),
            std::string::npos);
  EXPECT_NE(html.find("<dt>Reports</dt><dd title=\"1238\">1.24 k</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Places</dt><dd title=\"2\">2</dd>"), std::string::npos);
  // The table speaks the charts' units, not raw seconds.
  EXPECT_NE(html.find("<td class=\"n\" title=\"791658000 ms\">9.16 d</td>"), std::string::npos);
  // The exact "791658000 ms" may stand in a tooltip; this only rules out a cell whose text ends in
  // the bare seconds.
  EXPECT_EQ(html.find("791658<"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"n\" title=\"0.753421\">0.753</td>"), std::string::npos);
  for (const char* id : {"id=\"impressions-chart\"", "id=\"display-chart\"", "id=\"places-chart\"",
                         "id=\"banners\"", "id=\"summary\""}) {
    EXPECT_NE(html.find(id), std::string::npos) << id;
  }
  // The place appears in the filter, the table and the places chart, so one unescaped use would
  // fail here.
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_NE(html.find("&lt;i&gt;P&lt;/i&gt;"), std::string::npos);
  EXPECT_EQ(html.find("id=\"truncated\""), std::string::npos);
  // Only the flag differs in the view, and the empty bucket list also draws the charts without
  // data.
  view.truncated = true;
  EXPECT_NE(PageHtml(view, {}, 10).find("id=\"truncated\""), std::string::npos);
}

}  // namespace
}  // namespace AdServer
