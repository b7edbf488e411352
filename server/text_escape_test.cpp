#include "server/text_escape.h"

#include <gtest/gtest.h>

#include "server/reports_table.h"

namespace AdServer {
namespace {

// The fault: the reports table and its CSV printed client names raw, so a
// place id could carry a terminal's control sequences or a spreadsheet
// formula to the operator.
TEST(TextEscapeTest, ReportsTableAndCsvShowHostileNamesAsText) {
  DisplaySummary row;
  row.placeId = "=HYPERLINK(\"http://x\")";
  row.contentName = std::string("\x1b]0;owned\x07\xFF.gif");
  row.count = 1;
  row.totalDisplayMs = 3000;
  const std::string table = FormatReportsTable({row});
  EXPECT_NE(table.find("=HYPERLINK(\"http://x\")  \\x1b]0;owned\\x07\\xff.gif"), std::string::npos)
      << table;
  const std::string csv = FormatReportsCsv({row});
  EXPECT_NE(csv.find("\n\"'=HYPERLINK(\"\"http://x\"\")\",\\x1b]0;owned\\x07\\xff.gif,1,3000,"),
            std::string::npos)
      << csv;
  for (unsigned char c : table + csv) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  }
}

TEST(TextEscapeTest, ShownTextKeepsWellFormedUtf8AndEscapesEverythingElse) {
  const struct {
    std::string bytes, shown;
  } kCases[] = {
      {"plain text", "plain text"},
      {"\\", "\\\\"},
      {"\\x41", "\\\\x41"},  // an escape in the input stays told apart from ours
      {std::string("\0\x7f", 2), "\\x00\\x7f"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xE2\x82", "\\xe2\\x82"},                    // cut short
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\x80\xBF", "\\x80\\xbf"},                    // stray continuations
      {"\xC2\x85", "\\xc2\\x85"},                    // C1 next line
      {"\xC2\xA0", "\xC2\xA0"},                      // the first character past the C1 controls
  };
  for (const auto& c : kCases) EXPECT_EQ(ShownText(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace AdServer
