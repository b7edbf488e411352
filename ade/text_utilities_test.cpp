/*
 * Checks the number conversions and SplitText against fixed results. Inputs for reading and
 * splitting sit in tables: a struct pairs an input with its result, a parameterized test runs once
 * per entry, and a PrintTo overload gives gtest the input to show. Plain tests cover number
 * writing, the process locale and a text with a NUL byte. The locale test changes state shared by
 * the whole process, so it puts that state back before its checks.
 */
#include "ade/text_utilities.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/printable.h"

namespace ADE {
namespace {

using QuibexTest::Printable;

TEST(IntToTextTest, WritesShortestDecimal) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(IntToText(1234567), "1234567");
  EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToText(INT32_MAX), "2147483647");
  EXPECT_EQ(UnsignedToText(0), "0");
  EXPECT_EQ(UnsignedToText(UINT32_MAX), "4294967295");
}

struct IntCase {
  const char* text;
  std::int32_t value;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of IntCase;
// without it the struct would be shown as raw bytes.
void PrintTo(const IntCase& c, std::ostream* os) { *os << Printable(c.text); }

class TextToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(TextToIntTest, ReadsLeadingDecimalNumber) {
  EXPECT_EQ(TextToInt(GetParam().text), GetParam().value) << "text: \"" << GetParam().text << "\"";
}

// One sign is taken and a digit must follow it at once, so "+-5" and "- 5" give 0. 2147483648
// parses but fails the 32-bit range check, while the long run of nines already overflows the
// 64-bit magnitude; both end as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToIntTest,
    ::testing::Values(IntCase{"", 0}, IntCase{"abc", 0}, IntCase{"x12", 0}, IntCase{"  42abc", 42},
                      IntCase{"\t\n7", 7}, IntCase{"007", 7}, IntCase{"010", 10}, IntCase{"-5", -5},
                      IntCase{"+5", 5}, IntCase{"-", 0}, IntCase{"+-5", 0}, IntCase{"- 5", 0},
                      IntCase{"0x1f", 0}, IntCase{"12.9", 12}, IntCase{"2147483647", 2147483647},
                      IntCase{"-2147483648", INT32_MIN}, IntCase{"2147483648", 0},
                      IntCase{"-2147483649", 0}, IntCase{"99999999999999999999999", 0}));

TEST(RealToTextTest, WritesSixSignificantDigitsWithoutTrailingZeros) {
  EXPECT_EQ(RealToText(0.5f), "0.5");
  EXPECT_EQ(RealToText(0.61035f), "0.61035");
  // 1000000 / (1048576 + 589824) is 0.6103515625, rounded here to six digits.
  EXPECT_EQ(RealToText(1000.0f * 1000.0f / (1024.0f * 1024.0f + 768.0f * 768.0f)), "0.610352");
  EXPECT_EQ(RealToText(0.0f), "0");
  EXPECT_EQ(RealToText(-2.25f), "-2.25");
  EXPECT_EQ(RealToText(123456.0f), "123456");
  // Exponent 6 reaches the precision of 6, so general format switches notation; 123456, with
  // exponent 5, stays plain. At the small end the switch comes below exponent -4.
  EXPECT_EQ(RealToText(1234567.0f), "1.23457e+06");
  EXPECT_EQ(RealToText(0.0001f), "0.0001");
  EXPECT_EQ(RealToText(0.00001f), "1e-05");
}

struct RealCase {
  const char* text;
  float value;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << Printable(c.text); }

class TextToRealTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(TextToRealTest, ReadsLeadingDecimalReal) {
  EXPECT_FLOAT_EQ(TextToReal(GetParam().text), GetParam().value)
      << "text: \"" << GetParam().text << "\"";
}

// A point counts as a start only with a digit behind it, so ".5" reads and "." does not. "1e39"
// exceeds the largest float, about 3.4e38, and gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, TextToRealTest,
                         ::testing::Values(RealCase{"", 0}, RealCase{"abc", 0},
                                           RealCase{"0.5", 0.5f}, RealCase{" 0.25xyz", 0.25f},
                                           RealCase{"-1.5", -1.5f}, RealCase{"+2", 2},
                                           RealCase{".5", 0.5f}, RealCase{"3.", 3},
                                           RealCase{"1e3", 1000}, RealCase{"2.5E-1", 0.25f},
                                           RealCase{"1,5", 1}, RealCase{"inf", 0},
                                           RealCase{"nan", 0}, RealCase{"0x10", 0},
                                           RealCase{".", 0}, RealCase{"1e39", 0}));

// A locale with a decimal comma must not change the texts. Skipped where no
// such locale is installed.
TEST(NumberTextTest, IgnoresProcessLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = previous ? previous : "C";
  // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_ALL, "German_Germany.1252") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  const std::string written = RealToText(0.5f);
  const float read = TextToReal("0.25");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(written, "0.5");
  EXPECT_FLOAT_EQ(read, 0.25f);
}

struct SplitCase {
  const char* text;
  char delimiter;
  std::vector<std::string> pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << Printable(c.text) << "_by_" << Printable(std::string(1, c.delimiter));
}

class SplitTextTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTextTest, GivesOneMorePieceThanDelimiters) {
  EXPECT_EQ(SplitText(GetParam().text, GetParam().delimiter), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTextTest,
    ::testing::Values(SplitCase{"", '.', {""}}, SplitCase{"abc", '.', {"abc"}},
                      SplitCase{"a.b.c", '.', {"a", "b", "c"}},
                      SplitCase{"a..b", '.', {"a", "", "b"}},
                      SplitCase{"a\nb\n", '\n', {"a", "b", ""}}, SplitCase{".", '.', {"", ""}},
                      SplitCase{"31.12.2009 23:59:59", ' ', {"31.12.2009", "23:59:59"}}));

TEST(SplitTextTest, KeepsNulBytesInPieces) {
  // The explicit size keeps the bytes after the NUL, which a const char* table entry would lose.
  const std::string text("a\0b:c", 5);
  const std::vector<std::string> pieces = SplitText(text, ':');
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::string("a\0b", 3));
  EXPECT_EQ(pieces[1], "c");
}

}  // namespace
}  // namespace ADE
