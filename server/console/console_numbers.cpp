/*
 * Turns exact numbers into short display text. Units are chosen by the value after Round3, the
 * same rounding that SignificantText prints, so a value never shows as 1,000 of a unit that has a
 * larger one above it.
 */
#include "server/console/console_numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace AdServer {
namespace {

constexpr DurationUnit kUnits[] = {
    {"ms", 1}, {"s", 1000}, {"min", 60000}, {"h", 3600000}, {"d", 86400000}};
// How far each unit runs before the next one takes over, in its own size.
constexpr double kUnitLimits[] = {1000, 60, 60, 48};

// `value` rounded to three significant digits.
double Round3(double value) {
  // log10 of 0 is minus infinity, so zero must leave before the scale is computed.
  if (value == 0 || !std::isfinite(value)) return 0;
  // For 12345.6 this is 4, the scale 0.01, and 123.456 rounds to 123, giving 12300.
  const double digits = std::floor(std::log10(std::fabs(value)));
  const double scale = std::pow(10.0, 2 - digits);
  return std::round(value * scale) / scale;
}

// An integer with a comma between each group of three digits.
std::string Grouped(long long value) {
  // Without the sign, which would otherwise count as a digit and could get a comma behind it.
  std::string digits = std::to_string(std::llabs(value));
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return value < 0 ? "-" + digits : digits;
}

}  // namespace

std::string SignificantText(double value) {
  const double rounded = Round3(value);
  if (rounded == 0) return "0";
  if (std::fabs(rounded) >= 1000) return Grouped(static_cast<long long>(rounded));
  // Taken from the rounded value: 12.5 gives 1 and one decimal, 0.000123 gives -4 and six.
  const int digits = static_cast<int>(std::floor(std::log10(std::fabs(rounded))));
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits >= 2 ? 0 : 2 - digits, rounded);
  std::string out = text;
  // Without a point the zeros are significant: "100" must not become "1".
  if (out.find('.') != std::string::npos) {
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

std::string CountText(std::int64_t count) {
  if (std::llabs(count) < 1000) return std::to_string(count);
  const char* names[] = {" k", " M", " bn"};
  double value = static_cast<double>(count);
  // The loop runs at least once for counts from 1000 on, so the index is never -1 below.
  int unit = -1;
  while (unit < 2 && std::fabs(Round3(value)) >= 1000) {
    value /= 1000;
    ++unit;
  }
  return SignificantText(value) + names[unit];
}

DurationUnit UnitFor(std::int64_t ms) {
  std::size_t unit = 0;
  // The last unit has no limit, so the bound also keeps kUnitLimits[unit] in range. 59990 ms is
  // 59.99 s, rounds to 60 and moves on to minutes.
  while (unit + 1 < sizeof kUnits / sizeof kUnits[0] &&
         std::fabs(Round3(static_cast<double>(ms) / static_cast<double>(kUnits[unit].ms))) >=
             kUnitLimits[unit]) {
    ++unit;
  }
  return kUnits[unit];
}

std::string DurationText(std::int64_t ms) {
  const DurationUnit unit = UnitFor(ms);
  return SignificantText(static_cast<double>(ms) / static_cast<double>(unit.ms)) + " " + unit.name;
}

}  // namespace AdServer
