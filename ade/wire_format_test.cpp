/*
 * Pins the counted-text format byte by byte. Literal strings fix what the writers append,
 * hand-made inputs take the readers through complete, short and malformed bytes, and a final round
 * trip joins the two sides. Because consecutive reads share one cursor, many checks cover where it
 * ends as well as the value returned. Inputs and outputs are std::string objects, so zero bytes
 * can stand inside them.
 */
#include "ade/wire_format.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/printable.h"

namespace ADE {
namespace {

using QuibexTest::Printable;

// The pointer borrows the string's storage, so the string must stay alive and unchanged while a
// reader uses it.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
int Size(const std::string& s) { return static_cast<int>(s.size()); }

TEST(WireWriteTest, WritesCountedTexts) {
  std::string out;
  WriteText("", out);
  // The literal is split because a hex escape takes every hex digit after it: "\x010" would be the
  // single byte 0x10.
  EXPECT_EQ(out, std::string("\x01"
                             "0"));
  // Writers append, so the previous result has to go before the next exact comparison.
  out.clear();
  WriteText("abc", out);
  EXPECT_EQ(out, std::string("\x01"
                             "3abc"));
  out.clear();
  WriteText("twelve bytes", out);
  EXPECT_EQ(out, std::string("\x02"
                             "12twelve bytes"));
  out.clear();
  WriteText(std::string(100, 'x'), out);
  // The count byte gives the number of digits, not the length: 100 has three digits, hence 0x03.
  EXPECT_EQ(out, std::string("\x03"
                             "100") +
                     std::string(100, 'x'));
}

TEST(WireWriteTest, WritesNumbersAsCountedDecimalText) {
  std::string out;
  WriteNumber(0, out);
  WriteNumber(2, out);
  WriteNumber(-5, out);
  // Each number carries its own length, so "10" here is length 1 followed by the text "0". The
  // sign counts as content, which gives -5 the length 2.
  EXPECT_EQ(out, std::string("\x01"
                             "10"
                             "\x01"
                             "12"
                             "\x01"
                             "2-5"));
}

TEST(WireWriteTest, WritesBlobsNullAsEmpty) {
  std::string out;
  WriteBlob(nullptr, 7, out);
  WriteBlob("\0\1", 2, out);
  WriteBlob("xyz", -3, out);
  // The explicit size 8 (2 + 4 + 2 bytes) is needed because the string would otherwise end at the
  // zero byte inside the second blob.
  EXPECT_EQ(out, std::string("\x01"
                             "0"
                             "\x01"
                             "2\0\1"
                             "\x01"
                             "0",
                             8));
}

TEST(WireReadTest, ReadBytesConsumesNothingWhenShort) {
  const std::string in = "abcd";
  int cursor = 1;
  std::string out = "x";
  // From cursor 1 only three bytes remain, so a request for four must fail and leave both the
  // cursor and the output alone.
  EXPECT_FALSE(ReadBytes(Bytes(in), Size(in), cursor, 4, out));
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(out, "x");
  EXPECT_TRUE(ReadBytes(Bytes(in), Size(in), cursor, 0, out));
  EXPECT_TRUE(ReadBytes(Bytes(in), Size(in), cursor, 3, out));
  EXPECT_EQ(out, "xbcd");
  EXPECT_EQ(cursor, 4);
  // With nothing left, a plain "n greater than the rest" test would let -1 through, so the
  // negative count needs its own refusal.
  EXPECT_FALSE(ReadBytes(Bytes(in), Size(in), cursor, -1, out));
}

struct LengthCase {
  std::string input;
  int length;  // ReadLength's result
  int cursor;  // where the cursor ends
};

// GoogleTest finds this overload through the namespace of LengthCase, so the two must stay
// together; without it a failing case would be shown as the object's raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << Printable(c.input); }

class ReadLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ReadLengthTest, ReadsCountAndDigits) {
  const LengthCase& c = GetParam();
  int cursor = 0;
  EXPECT_EQ(ReadLength(Bytes(c.input), Size(c.input), cursor), c.length);
  EXPECT_EQ(cursor, c.cursor);
}

// After a failure the cursor stands past the count byte but not past a partial run of digits: 0x02
// with only "1" ends at 1. 0x7f is an allowed count that fails for lack of digits, while 0x80 is
// refused outright. Conversion never changes how much is consumed: "12x" gives 12 yet ends at 4,
// and 2147483648, one above the int range, gives 0 and ends at 11.
INSTANTIATE_TEST_SUITE_P(Cases, ReadLengthTest,
                         ::testing::Values(LengthCase{"", -1, 0},
                                           LengthCase{std::string("\0", 1), 0, 1},
                                           LengthCase{"\x01"
                                                      "7",
                                                      7, 2},
                                           LengthCase{"\x02"
                                                      "12",
                                                      12, 3},
                                           LengthCase{"\x02"
                                                      "-3",
                                                      -3, 3},
                                           LengthCase{"\x02"
                                                      "1",
                                                      -1, 1},
                                           LengthCase{"\x7f", -1, 1},
                                           LengthCase{"\x80"
                                                      "1",
                                                      -1, 1},
                                           LengthCase{"\xff"
                                                      "1",
                                                      -1, 1},
                                           LengthCase{"\x01"
                                                      "x",
                                                      0, 2},
                                           // Digits read as TextToInt reads them,
                                           // whatever their number and form.
                                           LengthCase{"\x03"
                                                      "007",
                                                      7, 4},
                                           LengthCase{"\x09"
                                                      "123456789",
                                                      123456789, 10},
                                           LengthCase{"\x0a"
                                                      "2147483647",
                                                      2147483647, 11},
                                           LengthCase{"\x0a"
                                                      "2147483648",
                                                      0, 11},
                                           LengthCase{"\x03"
                                                      "12x",
                                                      12, 4},
                                           LengthCase{"\x02"
                                                      " 5",
                                                      5, 3},
                                           LengthCase{"\x02"
                                                      "+5",
                                                      5, 3}));

TEST(WireReadTest, ReadLengthOfNullInputIsUnreadable) {
  int cursor = 0;
  EXPECT_EQ(ReadLength(nullptr, 5, cursor), -1);
}

TEST(WireReadTest, ShortCountByteZeroReadsAsEmptyTextAndZero) {
  const std::string in("\0\0", 2);
  int cursor = 0;
  std::string text = "stale";
  std::int32_t number = 9;
  // The first zero byte serves as the text and the second as the number; the stale starting values
  // show that both outputs are overwritten.
  EXPECT_TRUE(ReadText(Bytes(in), Size(in), cursor, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(ReadNumber(Bytes(in), Size(in), cursor, number));
  EXPECT_EQ(number, 0);
  EXPECT_EQ(cursor, 2);
}

TEST(WireReadTest, ReadTextRefusesNegativeAndOverlongLengths) {
  std::string text;
  const std::string negative =
      "\x02"
      "-1"
      "abc";
  int cursor = 0;
  // The length -1 is smaller than the three bytes left, so a check for overlong lengths alone
  // would accept it.
  EXPECT_FALSE(ReadText(Bytes(negative), Size(negative), cursor, text));
  const std::string overlong =
      "\x01"
      "5"
      "abc";
  cursor = 0;
  EXPECT_FALSE(ReadText(Bytes(overlong), Size(overlong), cursor, text));
  EXPECT_EQ(text, "");
}

TEST(WireReadTest, ReadsBackWhatWasWritten) {
  std::string out;
  WriteText("hello", out);
  // Written as a subtraction because 2147483648 does not fit an int. Its text has 11 characters,
  // so the length itself takes two digits.
  WriteNumber(-2147483647 - 1, out);
  WriteText(std::string("\0\xff", 2), out);
  int cursor = 0;
  std::string text;
  std::int32_t number = 0;
  // Nothing in the bytes tells a text from a number, so reads must follow the order of the writes;
  // ASSERT stops the test once a failed read makes the cursor useless.
  ASSERT_TRUE(ReadText(Bytes(out), Size(out), cursor, text));
  EXPECT_EQ(text, "hello");
  ASSERT_TRUE(ReadNumber(Bytes(out), Size(out), cursor, number));
  EXPECT_EQ(number, -2147483647 - 1);
  ASSERT_TRUE(ReadText(Bytes(out), Size(out), cursor, text));
  EXPECT_EQ(text, std::string("\0\xff", 2));
  // The three values take 7, 14 and 4 bytes, so the cursor must end at 25, and a further read
  // fails instead of giving an empty text.
  EXPECT_EQ(cursor, Size(out));
  EXPECT_FALSE(ReadText(Bytes(out), Size(out), cursor, text));
}

}  // namespace
}  // namespace ADE
