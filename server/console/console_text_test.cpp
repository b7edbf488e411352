#include "server/console/console_text.h"

#include <gtest/gtest.h>

#include <string>

#include "server/console/reports_table.h"

namespace AdServer {
namespace {

// `in` is a std::string because the controls case holds a NUL byte, where a plain C string would
// end.
struct TextCase {
  const char* name;
  std::string in;
  std::string html;
  std::string json;
};

// U+FFFD in UTF-8, expected once for each byte of a malformed sequence: the two-byte overlong
// slash gives two.
const std::string kFffd = "\xEF\xBF\xBD";

// Each client text once in HTML (element content and attribute values) and
// once as a JSON string.
const TextCase kTexts[] = {
    {"markup", "<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;",
     "\"\\u003cimg src=x onerror=alert(1)\\u003e\""},
    {"quotes and ampersands", "\"Tom & Jerry's\"", "&quot;Tom &amp; Jerry&#39;s&quot;",
     "\"\\\"Tom \\u0026 Jerry's\\\"\""},
    {"script end", "</script>", "&lt;/script&gt;", "\"\\u003c/script\\u003e\""},
    {"well-formed UTF-8 kept", "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80",
     "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80",
     "\"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    {"stray byte",
     "a\xFF"
     "b",
     "a" + kFffd + "b", "\"a" + kFffd + "b\""},
    {"overlong slash", "\xC0\xAF", kFffd + kFffd, "\"" + kFffd + kFffd + "\""},
    {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, "\"" + kFffd + kFffd + kFffd + "\""},
    {"cut sequence at the end", "x\xE2\x82", "x" + kFffd + kFffd, "\"x" + kFffd + kFffd + "\""},
    {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd,
     "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
    {"controls", std::string("a\x01\0b\n", 5), "a" + kFffd + kFffd + "b\n",
     "\"a\\u0001\\u0000b\\n\""},
    {"line separator", "\xE2\x80\xA8", "\xE2\x80\xA8", "\"\\u2028\""},
    {"non-character", "\xEF\xBF\xBE", kFffd, "\"" + kFffd + "\""},
    {"backslash", "a\\b", "a\\b", "\"a\\\\b\""},
};

TEST(ConsoleTextTest, ClientTextsAreEscapedForHtmlAndJson) {
  for (const TextCase& c : kTexts) {
    EXPECT_EQ(HtmlText(c.in), c.html) << c.name;
    std::string json;
    AppendJsonString(&json, c.in);
    EXPECT_EQ(json, c.json) << c.name;
  }
}

TEST(ConsoleTextTest, ShortTextCutsWholeCharactersAndMarksTheCut) {
  // The limit includes the ellipsis: three of the six characters stay and U+2026 is the fourth.
  EXPECT_EQ(ShortText("abcdef", 4), "abc\xE2\x80\xA6");
  EXPECT_EQ(ShortText("abcd", 4), "abcd");
  // Two-byte characters are not split.
  EXPECT_EQ(ShortText("\xC3\xBC\xC3\xBC\xC3\xBC", 2), "\xC3\xBC\xE2\x80\xA6");
  EXPECT_EQ(ShortText("a\xFF", 5), "a" + kFffd);
}

// The faults: client texts went raw into the CSV, so a spreadsheet ran a
// place id such as =cmd|' /C calc'!A0 as a formula, and control bytes and
// invalid UTF-8 reached whoever opened the file.
TEST(ConsoleTextTest, CsvFieldsAreTextToASpreadsheetAndQuotedOnlyWhenTheyMustBe) {
  const struct {
    std::string text, field;
  } kCases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "two\\x0alines"},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1+2", "'+1+2"},
      {"-3+4", "'-3+4"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"\tx", "'\\x09x"},
      {"\r=1", "'\\x0d=1"},
      {"=1,2", "\"'=1,2\""},
      {"a=1-2", "a=1-2"},  // only the first character makes a formula
      {std::string("\x1b[2J\0z", 6), "\\x1b[2J\\x00z"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // well-formed UTF-8 stays
      {"a\xFF\xC3", "a\\xff\\xc3"},
      {"\xC0\xAF \xED\xA0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
      {"\xC2\x9B"
       "31m",
       "\\xc2\\x9b31m"},  // C1 control sequence introducer
  };
  for (const auto& c : kCases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(ConsoleTextTest, UtcTextAndNumbers) {
  EXPECT_EQ(UtcText(0), "1970-01-01T00:00:00Z");
  // 1709164800000 is the start of 2024-02-29 and 3723004 ms is 1 h 2 min 3.004 s; a whole second,
  // as above, shows no fraction.
  EXPECT_EQ(UtcText(1709164800000 + 3723004), "2024-02-29T01:02:03.004Z");
  EXPECT_EQ(NumberText(3), "3");
  EXPECT_EQ(NumberText(0.375), "0.375");
  EXPECT_EQ(NumberText(1.0 / 3.0), "0.333333");
  // All ten digits stay, neither rounded to six nor given an exponent.
  EXPECT_EQ(NumberText(3000001000.0), "3000001000");
}

// The fault: the reports table and its CSV printed client names raw, so a
// place id could carry a terminal's control sequences or a spreadsheet
// formula to the operator.
TEST(ConsoleTextTest, ReportsTableAndCsvShowHostileNamesAsText) {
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

TEST(ConsoleTextTest, ShownTextKeepsWellFormedUtf8AndEscapesEverythingElse) {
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
