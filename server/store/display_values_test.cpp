/*
 * Checks the display value readers against tables of texts and expected results. The first two
 * tests take the time reader and the real reader alone; the last one takes whole entries, first
 * for their validity and then for the values kept when one text is bad.
 */
#include "server/store/display_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace AdServer {
namespace {

struct DisplayTimeCase {
  const char* text;
  // std::nullopt stands for a text that must be refused; it compares equal only to an empty
  // result, so a text wrongly read as 0 fails.
  std::optional<std::uint32_t> expected;
};

TEST(DisplayValuesTest, DisplayTimeIsAnUnsigned32BitCountInDecimalDigitsOnly) {
  const DisplayTimeCase cases[] = {
      {"0", 0u},
      {"007", 7u},
      {"2147483648", 2147483648u},  // above the signed range: no longer read as 0
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-2147483648", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const DisplayTimeCase& c : cases) {
    // The quotes make an empty text or a stray space visible in the failure message.
    EXPECT_EQ(ReadDisplayTime(c.text), c.expected) << '"' << c.text << '"';
  }
}

struct RealCase {
  const char* text;
  std::optional<double> expected;
};

TEST(DisplayValuesTest, RealIsAFiniteDecimalNumberAndNothingElse) {
  const RealCase cases[] = {
      {"0.5", 0.5},
      {"1", 1.0},
      {"-0.25", -0.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e-3", 0.001},
      {"2.5E+2", 250.0},
      {"-1e30", -1e30},
      {"1e999", std::nullopt},  // not finite
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"0x1p-1", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const RealCase& c : cases) {
    // Compared without a tolerance: "1e-3" and the literal 0.001 name the same decimal, so both
    // must round to the same double.
    EXPECT_EQ(ReadFiniteReal(c.text), c.expected) << '"' << c.text << '"';
  }
}

struct ValidityCase {
  const char* fraction;
  const char* size_ratio;
  const char* display_time;
  bool valid;
};

TEST(DisplayValuesTest, AnEntryIsValidOnlyWithAFractionInRangeARatioOfAtLeastZeroAndATime) {
  // Every entry expected to be invalid breaks a single rule, so a failure points at the check that
  // went wrong.
  const ValidityCase cases[] = {
      {"0.5", "0.25", "1000", true},        {"0", "0", "0", true},
      {"1", "2.5", "4294967295", true},  // a ratio above 1: shown larger than the place
      {"1.0001", "0.5", "1000", false},     {"-0.1", "0.5", "1000", false},
      {"0.5", "-0.001", "1000", false},     {"0.5", "-1e30", "1000", false},
      {"nan", "0.5", "1000", false},        {"0.5", "1e999", "1000", false},
      {"0.5", "0.5", "-2147483648", false}, {"0.5", "0.5", "", false},
  };
  for (const ValidityCase& c : cases) {
    EXPECT_EQ(ReadDisplayValues(c.fraction, c.size_ratio, c.display_time).valid, c.valid)
        << c.fraction << " " << c.size_ratio << " " << c.display_time;
  }
  // One unreadable text must not empty the others. The time also lies above 2147483647, so a
  // signed 32-bit reading would lose it.
  const DisplayValues values = ReadDisplayValues("0.5", "oops", "3000000000");
  EXPECT_EQ(values.display_ms, 3000000000u);
  EXPECT_EQ(values.fraction, 0.5);
  EXPECT_FALSE(values.size_ratio.has_value());
}

}  // namespace
}  // namespace AdServer
