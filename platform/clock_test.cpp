/*
 * Bounds both clocks loosely, since neither has a fixed value to compare with: ticks by the
 * difference across a short sleep, the date by the ranges of its fields.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

TEST(ClockTest, TickCountAdvancesWithTime) {
  std::uint32_t before = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::uint32_t elapsed = TickCount() - before;  // unsigned difference survives a wrap
  EXPECT_GE(elapsed, 15u);
  // A count that stepped back a little would give a difference near 2^32, which this catches.
  EXPECT_LT(elapsed, 60000u);
}

TEST(ClockTest, CurrentSystemTimeIsAPlausibleUtcDate) {
  SystemTime t = CurrentSystemTime();
  EXPECT_GE(t.wYear, 2024);
  EXPECT_GE(t.wMonth, 1);
  EXPECT_LE(t.wMonth, 12);
  EXPECT_GE(t.wDay, 1);
  EXPECT_LE(t.wDay, 31);
  EXPECT_LE(t.wHour, 23);
  EXPECT_LE(t.wMinute, 59);
  EXPECT_LE(t.wSecond, 59);
  EXPECT_LE(t.wMilliseconds, 999);
  EXPECT_LE(t.wDayOfWeek, 6);
}

}  // namespace
}  // namespace platform
