#include "platform/hex_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(HexTextTest, BytesBecomeTwoLowerCaseDigitsEach) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(HexBytes(bytes, sizeof bytes), "000fa0ff");
  EXPECT_EQ(HexBytes(bytes, 0), "");
}

TEST(HexTextTest, EscapedBytesKeepPrintableAsciiAndEscapeTheRestAtItsEdges) {
  struct Case {
    std::string bytes;
    std::size_t max_bytes;
    const char* escaped;
  };
  const Case cases[] = {
      {"plain text ~", std::string::npos, "plain text ~"},
      {std::string("\x1f\x20\x7e\x7f", 4), std::string::npos, "\\x1f ~\\x7f"},
      {"say \"hi\" \\", std::string::npos, "say \\x22hi\\x22 \\x5c"},
      {std::string("a\0b\n\xff", 5), std::string::npos, "a\\x00b\\x0a\\xff"},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapedBytes(c.bytes, c.max_bytes), c.escaped) << c.escaped;
  }
}

}  // namespace
}  // namespace platform
