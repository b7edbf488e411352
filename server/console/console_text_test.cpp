#include "server/console/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace AdServer {
namespace {

struct TextCase {
  const char* name;
  std::string in;
  std::string html;
  std::string json;
};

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
  EXPECT_EQ(ShortText("abcdef", 4), "abc\xE2\x80\xA6");
  EXPECT_EQ(ShortText("abcd", 4), "abcd");
  // Two-byte characters are not split.
  EXPECT_EQ(ShortText("\xC3\xBC\xC3\xBC\xC3\xBC", 2), "\xC3\xBC\xE2\x80\xA6");
  EXPECT_EQ(ShortText("a\xFF", 5), "a" + kFffd);
}

TEST(ConsoleTextTest, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

TEST(ConsoleTextTest, UtcTextAndNumbers) {
  EXPECT_EQ(UtcText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(UtcText(1709164800000 + 3723004), "2024-02-29T01:02:03.004Z");
  EXPECT_EQ(NumberText(3), "3");
  EXPECT_EQ(NumberText(0.375), "0.375");
  EXPECT_EQ(NumberText(1.0 / 3.0), "0.333333");
  EXPECT_EQ(NumberText(3000001000.0), "3000001000");
}

}  // namespace
}  // namespace AdServer
