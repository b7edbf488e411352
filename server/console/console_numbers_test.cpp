/*
 * Pins the display texts with tables of values, chosen mostly around the points where rounding
 * changes the digits or the unit.
 */
#include "server/console/console_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace AdServer {
namespace {

TEST(ConsoleNumbersTest, ThreeSignificantDigitsWithoutExponentOrTrailingZeros) {
  // 999.6 rounds up into the grouped form, and 0.000123456 would turn to an exponent under %g.
  // Infinity and NaN show as "0".
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {0.75342, "0.753"},
      {0.5, "0.5"},
      {1, "1"},
      {12.54, "12.5"},
      {125.4, "125"},
      {999.6, "1,000"},
      {12345.6, "12,300"},
      {0.000123456, "0.000123"},
      {-2.345, "-2.35"},
      {1234567, "1,230,000"},
      {std::numeric_limits<double>::infinity(), "0"},
      {std::nan(""), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignificantText(c.value), c.text) << c.value;
}

TEST(ConsoleNumbersTest, CountsAreExactBelowAThousandThenRounded) {
  // 999500 rounds to 1,000 k and so moves on to "1 M"; beyond bn there is no unit, so the number
  // itself grows to 7,890.
  const struct {
    std::int64_t count;
    const char* text;
  } cases[] = {
      {0, "0"},        {999, "999"},        {1000, "1 k"},           {12345, "12.3 k"},
      {999500, "1 M"}, {4561234, "4.56 M"}, {7890000000, "7.89 bn"}, {7890000000000, "7,890 bn"},
  };
  for (const auto& c : cases) EXPECT_EQ(CountText(c.count), c.text) << c.count;
}

TEST(ConsoleNumbersTest, DurationsTakeTheUnitTheirRoundedValueBelongsTo) {
  // 3599000 ms is 59.98 min, which rounds to 60 and shows as "1 h"; 172800000 ms is exactly 48 h,
  // the first value in days.
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "0 ms"},         {850, "850 ms"},    {999, "999 ms"},       {1000, "1 s"},
      {12500, "12.5 s"},   {59990, "1 min"},   {192000, "3.2 min"},   {3599000, "1 h"},
      {14760000, "4.1 h"}, {172800000, "2 d"}, {791658000, "9.16 d"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.ms), c.text) << c.ms;
  EXPECT_STREQ(UnitFor(792000).name, "min");
}

}  // namespace
}  // namespace AdServer
