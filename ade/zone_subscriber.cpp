/*
 * Filters display samples through two thresholds, keeps running sums of those that pass, and
 * averages the sums into a report on request. Samples arrive through AddSample; ContinueClockOf,
 * called before the first of them, takes over the clock of the subscriber being replaced, and
 * MakeReport reads the totals without changing them. The download calls stand apart: they use the
 * item's texts and two atomic callback pointers, and keep a callback's exceptions inside.
 */
#include "ade/zone_subscriber.h"

#include "ade/text_utilities.h"
#include "ade/time_text.h"
#include "platform/clock.h"

namespace ADE {

ZoneSubscriber::ZoneSubscriber(const BannerItem& item, const std::string& zone)
    : min_fraction_(TextToReal(item.minFraction)),
      min_size_ratio_(TextToReal(item.minSizeRatio)),
      item_(item),
      zone_(zone) {}

bool ZoneSubscriber::MadeFrom(const BannerItem& item) const {
  // Thresholds are compared as text, so "0.5" and "0.50" count as different items. The zone takes
  // no part.
  return item.placeId == item_.placeId && item.contentName == item_.contentName &&
         item.minFraction == item_.minFraction && item.minSizeRatio == item_.minSizeRatio &&
         item.startTime == item_.startTime && item.endTime == item_.endTime;
}

void ZoneSubscriber::SetDownloadRequestCallback(QUIBEX::DownloadRequestCallback callback) {
  if (callback != nullptr) request_callback_ = callback;
}

void ZoneSubscriber::SetDownloadCompleteCallback(QUIBEX::DownloadCompleteCallback callback) {
  if (callback != nullptr) complete_callback_ = callback;
}

void ZoneSubscriber::AddSample(std::uint32_t tick, std::int32_t size, float fraction,
                               std::int32_t width, std::int32_t height) {
  if (width == 0 || height == 0) return;
  // Unsigned 32-bit products, wrapping as they may, never signed overflow.
  const std::uint32_t s = static_cast<std::uint32_t>(size);
  const std::uint32_t w = static_cast<std::uint32_t>(width);
  const std::uint32_t h = static_cast<std::uint32_t>(height);
  // A size of 70000 wraps to 605032704 here; -1000 gives 1000000, just as 1000 does.
  const std::uint32_t size_square = s * s;
  const std::uint32_t screen_square = w * w + h * h;
  // Dimensions whose squares wrap to 0 give no ratio at all.
  if (screen_square == 0) return;
  const float ratio =
      static_cast<float>(static_cast<double>(size_square) / static_cast<double>(screen_square));
  if (!(ratio > min_size_ratio_ * min_size_ratio_)) return;
  // Negated so that a NaN fraction, for which > is false, is dropped instead of spoiling the sum.
  if (!(fraction > min_fraction_)) return;
  if (sample_count_ == 0 && !continues_clock_) {
    last_tick_ = tick;  // the first counted sample starts the clock
  } else if (tick != last_tick_) {
    const std::uint32_t elapsed = tick - last_tick_;  // true across a wrap
    // A gap adds nothing, yet the clock still moves to this sample: ticks 1000, 1250, 1350 give
    // 100.
    if (elapsed < kDisplayGapMs) display_time_ += elapsed;
    last_tick_ = tick;
  }
  ++sample_count_;
  size_ratio_sum_ += ratio;
  fraction_sum_ += fraction;
}

void ZoneSubscriber::ContinueClockOf(const ZoneSubscriber& previous) {
  // Without a counted sample the previous one has no tick to hand over; once this one has counted
  // a sample, its own clock must stay.
  if (previous.sample_count_ == 0 || sample_count_ != 0) return;
  last_tick_ = previous.last_tick_;
  continues_clock_ = true;
}

DisplayReport ZoneSubscriber::MakeReport() const {
  DisplayReport report;
  // Also keeps the divisions below from a zero count.
  if (display_time_ == 0 || sample_count_ == 0) return report;
  const double count = static_cast<double>(sample_count_);
  report.contentName = item_.contentName;
  report.placeId = item_.placeId;
  report.averageFraction = RealToText(static_cast<float>(fraction_sum_ / count));
  report.averageSizeRatio = RealToText(static_cast<float>(size_ratio_sum_ / count));
  report.displayTime = UnsignedToText(display_time_);
  report.reportTime = FormatTimeDotted(platform::CurrentSystemTime());
  return report;
}

bool ZoneSubscriber::RequestDownload() {
  // Loaded once, so the pointer tested is the pointer called even if a setter runs in between.
  const QUIBEX::DownloadRequestCallback callback = request_callback_;
  if (callback == nullptr) return true;
  try {
    return callback(item_.contentName.c_str());
  } catch (...) {
    return true;
  }
}

void ZoneSubscriber::CompleteDownload(const void* data, int length) {
  const QUIBEX::DownloadCompleteCallback callback = complete_callback_;
  if (callback == nullptr) return;
  // Null data or a length of 0 or less still reaches the callback, with size 0.
  const unsigned int size = data != nullptr && length > 0 ? static_cast<unsigned int>(length) : 0;
  try {
    // The callback's type takes writable bytes; they are only lent.
    callback(item_.placeId.c_str(), item_.contentName.c_str(), const_cast<void*>(data), size);
  } catch (...) {
    // The download is over either way.
  }
}

}  // namespace ADE
