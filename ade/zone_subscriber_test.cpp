/*
 * Checks the sample filter, the display clock, the handover between two subscribers, the report
 * and the download callbacks. Three parameterized suites feed tables of samples or ticks to fresh
 * subscribers and compare the totals; single tests cover the rest. The callback tests share one
 * global record, which the test that reads it resets first. The arithmetic relies on the fixed
 * sample below, whose ratio and fraction are exact in binary, so that equality with a threshold
 * can be tested without rounding.
 */
#include "ade/zone_subscriber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ade/time_text.h"
#include "platform/clock.h"

namespace ADE {
namespace {

// The banner thread's sample: size ratio 1000² / (1024² + 768²) = 0.6103515625.
constexpr std::int32_t kSize = 1000;
constexpr float kFraction = 0.5f;
constexpr std::int32_t kWidth = 1024;
constexpr std::int32_t kHeight = 768;

// The thresholds stay text, so the tests also go through the constructor's conversion to numbers.
// The start and end times are left as BannerItem makes them.
BannerItem Item(const std::string& min_fraction, const std::string& min_size_ratio) {
  BannerItem item;
  item.contentName = "banner.gif";
  item.placeId = "place";
  item.minFraction = min_fraction;
  item.minSizeRatio = min_size_ratio;
  return item;
}

struct ThresholdCase {
  const char* name;
  const char* min_fraction;
  const char* min_size_ratio;
  std::int32_t size;
  float fraction;
  bool counted;
};

// GoogleTest finds this by argument type and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << c.name; }

class ThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, CountsOnlySamplesAboveBothThresholds) {
  const ThresholdCase& c = GetParam();
  ZoneSubscriber subscriber(Item(c.min_fraction, c.min_size_ratio), "zone");
  // One sample is enough: the count does not depend on the clock, so the tick can be any value.
  subscriber.AddSample(1000, c.size, c.fraction, kWidth, kHeight);
  EXPECT_EQ(subscriber.SampleCount(), c.counted ? 1u : 0u);
}

// The screen square is 1024² + 768² = 1638400. A size of -1000 still squares to 1000000, as the
// wrapped product is the same. 70000² wraps from 4900000000 to 605032704, which gives a ratio of
// about 369, far above 0.49. The equal cases hold the comparisons to strictly greater.
INSTANTIATE_TEST_SUITE_P(
    Samples, ThresholdTest,
    ::testing::Values(
        // 0.6103515625 > 0.7² = 0.49 and 0.5 > 0.4
        ThresholdCase{"BannerThreadSamplePasses", "0.4", "0.7", kSize, kFraction, true},
        // 0.79² = 0.6241
        ThresholdCase{"SizeRatioBelowSquareIgnored", "0.4", "0.79", kSize, kFraction, false},
        // 0.78125² is exactly 0.6103515625
        ThresholdCase{"SizeRatioEqualToSquareIgnored", "0.4", "0.78125", kSize, kFraction, false},
        ThresholdCase{"FractionEqualToMinimumIgnored", "0.5", "0.7", kSize, kFraction, false},
        ThresholdCase{"FractionBelowMinimumIgnored", "0.6", "0.7", kSize, kFraction, false},
        ThresholdCase{"EmptyAndNonNumericThresholdsAreZero", "", "abc", kSize, kFraction, true},
        ThresholdCase{"ZeroFractionNotAboveZero", "", "", kSize, 0.0f, false},
        // The squares are taken as unsigned 32-bit products: no signed overflow.
        ThresholdCase{"NegativeSizeSquaresAsUnsigned", "0.4", "0.7", -kSize, kFraction, true},
        ThresholdCase{"HugeSizeWrapsWithoutOverflow", "0.4", "0.7", 70000, kFraction, true}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });

// The ticks are fed in order to one subscriber; display_time is the total expected after the last.
struct TickCase {
  const char* name;
  std::vector<std::uint32_t> ticks;
  std::uint32_t display_time;
};

void PrintTo(const TickCase& c, std::ostream* out) { *out << c.name; }

class DisplayTimeTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(DisplayTimeTest, AddsDifferencesBelowTheGapBound) {
  const TickCase& c = GetParam();
  ZoneSubscriber subscriber(Item("0.4", "0.7"), "zone");
  for (std::uint32_t tick : c.ticks) subscriber.AddSample(tick, kSize, kFraction, kWidth, kHeight);
  EXPECT_EQ(subscriber.DisplayTime(), c.display_time);
  // The sample count must match too, since a sample after a gap or on a repeated tick is still
  // counted and enters the averages; it merely adds no time.
  EXPECT_EQ(subscriber.SampleCount(), c.ticks.size()) << "every sample passes the thresholds";
}

// Late wake-ups add 110 + 150 = 260. Across the wrap, 0x10 - 0xFFFFFFB0 is 0x60, or 96 ms, in
// unsigned arithmetic. Going from 1000 back to 900 gives 4294967196, which is dropped as a gap,
// but the clock is then at 900, so 950 adds 50.
INSTANTIATE_TEST_SUITE_P(
    Ticks, DisplayTimeTest,
    ::testing::Values(TickCase{"FirstSampleOnlyStartsTheClock", {1000}, 0},
                      TickCase{"FirstSampleWithASmallTickAddsNothing", {50, 120}, 70},
                      TickCase{"NinetyApart", {1000, 1090, 1180}, 180},
                      TickCase{"OneSamplingStepApart", {1000, 1100}, 100},
                      TickCase{"LateWakeUps", {1000, 1110, 1260}, 260},
                      TickCase{"JustBelowTheBound", {1000, 1199}, 199},
                      TickCase{"TwoHundredApartIsAGap", {1000, 1200}, 0},
                      TickCase{"GapThenCountingAgain", {1000, 1250, 1350}, 100},
                      TickCase{"SameTickAddsNothing", {1000, 1000}, 0},
                      TickCase{"WrapGivesTheTrueDifference", {0xFFFFFFB0u, 0x00000010u}, 0x60},
                      TickCase{"TickBelowLastWithoutWrapAddsNothing", {1000, 900, 950}, 50}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return info.param.name; });

// The expected display_time is that of the replacing subscriber alone.
struct HandoverCase {
  const char* name;
  std::vector<std::uint32_t> previous_ticks;
  std::vector<std::uint32_t> ticks;
  std::uint32_t display_time;
};

void PrintTo(const HandoverCase& c, std::ostream* out) { *out << c.name; }

class HandoverTest : public ::testing::TestWithParam<HandoverCase> {};

// A replacing subscriber counts the time since the replaced one's last
// counted sample; the replaced one keeps its own.
TEST_P(HandoverTest, ReplacingSubscriberContinuesTheClockWithinTheGapBound) {
  const HandoverCase& c = GetParam();
  ZoneSubscriber previous(Item("0.4", "0.7"), "zone");
  for (std::uint32_t tick : c.previous_ticks)
    previous.AddSample(tick, kSize, kFraction, kWidth, kHeight);
  // Taken before the handover, so that the last check shows neither the handover nor the new
  // samples changed the replaced subscriber.
  const std::uint32_t previous_time = previous.DisplayTime();
  ZoneSubscriber next(Item("0.4", "0.7"), "zone");
  // Has to come before the first sample of next; after a counted sample the call does nothing.
  next.ContinueClockOf(previous);
  for (std::uint32_t tick : c.ticks) next.AddSample(tick, kSize, kFraction, kWidth, kHeight);
  EXPECT_EQ(next.DisplayTime(), c.display_time);
  EXPECT_EQ(previous.DisplayTime(), previous_time);
}

// In the first case 1100 to 1200 and 1200 to 1300 add 100 each, the first 100 coming from the
// handover. A lone sample on each side still gives 1105 - 1000 = 105. At the bound the 200 is
// dropped and just 1200 to 1300 counts. With no earlier sample, 1200 starts the clock as usual.
INSTANTIATE_TEST_SUITE_P(
    Handovers, HandoverTest,
    ::testing::Values(HandoverCase{"GapCountsForTheNewOne", {1000, 1100}, {1200, 1300}, 200},
                      HandoverCase{"OneSampleEachStillCounts", {1000}, {1105}, 105},
                      HandoverCase{"GapAtTheBoundIsNoDisplay", {1000}, {1200, 1300}, 100},
                      HandoverCase{"NothingShownBeforeStartsAfresh", {}, {1200, 1300}, 100}),
    [](const ::testing::TestParamInfo<HandoverCase>& info) { return info.param.name; });

TEST(ZoneSubscriberTest, SampleWithoutScreenChangesNoTotal) {
  // Empty thresholds become 0, so the screen size alone can turn the next samples away.
  ZoneSubscriber subscriber(Item("", ""), "zone");
  subscriber.AddSample(1000, kSize, kFraction, 0, kHeight);
  subscriber.AddSample(1050, kSize, kFraction, kWidth, 0);
  // Squares that wrap to a zero screen give no ratio either.
  subscriber.AddSample(1080, kSize, kFraction, 65536, 65536);
  EXPECT_EQ(subscriber.SampleCount(), 0u);
  // Had one of the rejected samples started the clock, this one would add 100, 50 or 20 ms instead
  // of 0.
  subscriber.AddSample(1100, kSize, kFraction, kWidth, kHeight);
  EXPECT_EQ(subscriber.DisplayTime(), 0u) << "the first counted sample only starts the clock";
  EXPECT_EQ(subscriber.MakeReport(), DisplayReport());
}

TEST(ZoneSubscriberTest, ReportGivesAveragesDisplayTimeAndTheCurrentTime) {
  ZoneSubscriber subscriber(Item("0.4", "0.7"), "zone");
  subscriber.AddSample(1000, kSize, kFraction, kWidth, kHeight);
  subscriber.AddSample(1100, kSize, kFraction, kWidth, kHeight);
  // The clock may move on while the report is made, so its time is accepted if it equals the text
  // taken just before or just after.
  const std::string before = FormatTimeDotted(platform::CurrentSystemTime());
  const DisplayReport report = subscriber.MakeReport();
  const std::string after = FormatTimeDotted(platform::CurrentSystemTime());

  EXPECT_EQ(report.contentName, "banner.gif");
  EXPECT_EQ(report.placeId, "place");
  EXPECT_EQ(report.averageFraction, "0.5");
  // The sum 1.220703125 over 2 samples is 0.6103515625, written with six significant digits.
  EXPECT_EQ(report.averageSizeRatio, "0.610352");
  EXPECT_EQ(report.displayTime, "100");
  EXPECT_TRUE(report.reportTime == before || report.reportTime == after) << report.reportTime;
  EXPECT_EQ(report.applicationId, "");
  EXPECT_EQ(subscriber.MakeReport().displayTime, "100") << "the totals are kept";
}

TEST(ZoneSubscriberTest, ReportWithoutDisplayTimeIsEmptyEvenWithSamples) {
  ZoneSubscriber subscriber(Item("0.4", "0.7"), "zone");
  subscriber.AddSample(1000, kSize, kFraction, kWidth, kHeight);
  // 300 ms after the first sample is a gap: both samples count, no time does, and display time
  // decides whether the report is filled.
  subscriber.AddSample(1300, kSize, kFraction, kWidth, kHeight);
  EXPECT_EQ(subscriber.SampleCount(), 2u);
  EXPECT_EQ(subscriber.MakeReport(), DisplayReport());
}

// What the callbacks below were told.
struct Heard {
  std::vector<std::string> asked;
  std::vector<std::string> completed;  // "place|name|bytes|length"
};
// Global because the callbacks are plain function pointers with no argument to carry a test's own
// state.
Heard heard;

// Answers false because true is also the result without a callback; a false shows the answer was
// passed on.
bool SayNo(const char* name) {
  heard.asked.push_back(name);
  return false;
}
// Copies the bytes into a string, as they are lent for the call alone, and takes exactly length of
// them, so a length of 0 reads nothing.
bool Record(const char* place, const char* name, void* data, unsigned int length) {
  heard.completed.push_back(std::string(place) + "|" + name + "|" +
                            std::string(static_cast<const char*>(data), length) + "|" +
                            std::to_string(length));
  return true;
}
bool ThrowOnAsk(const char*) { throw std::runtime_error("request callback"); }
// Throws an int, which a handler for std::exception would let through.
bool ThrowOnComplete(const char*, const char*, void*, unsigned int) { throw 42; }

TEST(ZoneSubscriberTest, WithoutCallbacksRequestGoesOnAndCompleteDoesNothing) {
  ZoneSubscriber subscriber(Item("", ""), "zone");
  EXPECT_TRUE(subscriber.RequestDownload());
  subscriber.CompleteDownload("bytes", 5);
  EXPECT_EQ(subscriber.GetContentName(), "banner.gif");
  EXPECT_EQ(subscriber.GetPlaceId(), "place");
  EXPECT_EQ(subscriber.GetZone(), "zone");
}

TEST(ZoneSubscriberTest, CallbacksHearTheNamesAndBytesAndNullKeepsThem) {
  // Drops whatever an earlier test recorded.
  heard = Heard();
  ZoneSubscriber subscriber(Item("", ""), "zone");
  subscriber.SetDownloadRequestCallback(SayNo);
  subscriber.SetDownloadCompleteCallback(Record);
  // If null replaced the callbacks, RequestDownload would return true and nothing would be
  // recorded below.
  subscriber.SetDownloadRequestCallback(nullptr);
  subscriber.SetDownloadCompleteCallback(nullptr);

  EXPECT_FALSE(subscriber.RequestDownload());
  subscriber.CompleteDownload("bytes", 5);
  // The negative length becomes 0, so the second entry has no bytes but the callback is still
  // told.
  subscriber.CompleteDownload("ignored", -1);
  EXPECT_EQ(heard.asked, std::vector<std::string>{"banner.gif"});
  EXPECT_EQ(heard.completed,
            (std::vector<std::string>{"place|banner.gif|bytes|5", "place|banner.gif||0"}));
}

TEST(ZoneSubscriberTest, ThrowingCallbacksAreCaught) {
  ZoneSubscriber subscriber(Item("", ""), "zone");
  subscriber.SetDownloadRequestCallback(ThrowOnAsk);
  subscriber.SetDownloadCompleteCallback(ThrowOnComplete);
  EXPECT_TRUE(subscriber.RequestDownload()) << "a throwing request callback counts as yes";
  // CompleteDownload has no result to check; that the int does not escape is the whole test.
  EXPECT_NO_THROW(subscriber.CompleteDownload("bytes", 5));
}

}  // namespace
}  // namespace ADE
