// ADE::ZoneSubscriber: one banner of a subscribed zone while it is valid. It
// names the banner file it waits for and passes the file's bytes to the
// plug-in's download callbacks (as the file handler's subscriber), takes the
// display samples of its place and keeps running totals of those that pass
// the banner's thresholds, and turns the totals into one display report.
//
// Thread safety: AddSample, MakeReport and the callback setters are called
// with the zone handler's lock held. The subscriber operations may come from
// the file handler's or the zone handler's worker meanwhile; they read only
// the texts, which never change, and the callbacks, which are atomic.
//
// Ownership: the zone handler makes and deletes subscribers; the file handler
// only lists them. The callbacks are not owned.
//
// Failure: none is reported. An exception raised by a callback is caught
// here and never leaves the subscriber.
#ifndef QUIBEX_ADE_ZONE_SUBSCRIBER_H_
#define QUIBEX_ADE_ZONE_SUBSCRIBER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "ade/download_callbacks.h"
#include "ade/ifile_subscriber.h"
#include "ade/message.h"

namespace ADE {

// Two counted samples this far apart or more are a gap, not display time.
// The banner thread samples and then sleeps 100 ms, so consecutive samples
// are a little more than 100 ms apart on a millisecond tick: a bound of
// 100 would count nothing at all. Two sampling steps leave room for a late
// wake-up and still drop a real pause.
constexpr std::uint32_t kDisplayGapMs = 200;

class ZoneSubscriber final : public IFileSubscriber {
 public:
  // Takes the item's content name, place id and two thresholds (not a
  // number: 0), and the name of the zone whose reply held it.
  ZoneSubscriber(const BannerItem& item, const std::string& zone);
  ~ZoneSubscriber() = default;

  ZoneSubscriber(const ZoneSubscriber&) = delete;
  ZoneSubscriber& operator=(const ZoneSubscriber&) = delete;

  // A null callback keeps the one set before.
  void SetDownloadRequestCallback(QUIBEX::DownloadRequestCallback callback);
  void SetDownloadCompleteCallback(QUIBEX::DownloadCompleteCallback callback);

  // One display sample: `tick` in milliseconds of a wrapping 32-bit clock,
  // the banner's `size` and visible `fraction`, the screen's `width` and
  // `height`. Counted when the size ratio size² / (width² + height²) is
  // above the square of the minimum size ratio and the fraction above the
  // minimum fraction. A counted sample less than kDisplayGapMs after the
  // previous counted one adds the difference to the display time.
  void AddSample(std::uint32_t tick, std::int32_t size, float fraction, std::int32_t width,
                 std::int32_t height);
  // This subscriber replaces `previous` at its place: when the previous
  // one's last counted sample is less than kDisplayGapMs before this one's
  // first, the time between them counts for this one, as if one subscriber
  // had been shown all along. Call before the first sample.
  void ContinueClockOf(const ZoneSubscriber& previous);
  // The report of what was counted, stamped with the current UTC time; all
  // texts empty when no display time was counted. applicationId stays empty.
  // The totals are kept.
  DisplayReport MakeReport() const;

  // IFileSubscriber. RequestDownload is true without a callback or when the
  // callback throws; CompleteDownload does nothing without one.
  bool RequestDownload() override;
  void CompleteDownload(const void* data, int length) override;
  const std::string& GetContentName() const override { return item_.contentName; }
  const std::string& GetPlaceId() const override { return item_.placeId; }

  const std::string& GetZone() const { return zone_; }
  // True when `item` names the same place and banner with the same
  // thresholds and validity, text for text, as the item this subscriber was
  // made from.
  bool MadeFrom(const BannerItem& item) const;
  std::uint32_t DisplayTime() const { return display_time_; }
  std::uint32_t SampleCount() const { return sample_count_; }

 private:
  std::uint32_t display_time_ = 0;
  std::uint32_t last_tick_ = 0;
  std::uint32_t sample_count_ = 0;
  // Set when last_tick_ is a replaced subscriber's last counted sample.
  bool continues_clock_ = false;
  const float min_fraction_;
  const float min_size_ratio_;
  float size_ratio_sum_ = 0;
  float fraction_sum_ = 0;
  const BannerItem item_;
  const std::string zone_;
  std::atomic<QUIBEX::DownloadRequestCallback> request_callback_{nullptr};
  std::atomic<QUIBEX::DownloadCompleteCallback> complete_callback_{nullptr};
};

}  // namespace ADE

#endif  // QUIBEX_ADE_ZONE_SUBSCRIBER_H_
