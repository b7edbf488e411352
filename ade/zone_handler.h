// ADE::ZoneHandler: subscribes a zone at the ad server and keeps one zone
// subscriber for every banner of the zone that is valid now.
//
// The zone request goes out on the handler's own connection. Before it is
// sent, the zone cache file "ez_" + zone of the storage folder, the last reply
// that carried banner items, gives the banner items at once; the fresh reply
// then does, when it comes with items. Of the first kMaxZoneItems items of
// either, each one valid at that second, both ends inclusive, becomes a
// ZoneSubscriber under its place id (the last such item of a place counting)
// and is handed to the file handler, which fetches its banner file. An item
// equal to the one its place's subscriber was made from keeps that
// subscriber; a subscriber replaced after it was shown keeps its samples for
// the report. ShowBanner samples the subscriber of the shown place;
// UnsubscribeZone gathers the display reports of the zone's shown
// subscribers into one report message for the report handler.
//
// A fresh reply also cleans the file cache: a banner file that none of its
// items names and that was not served for kUnusedBannerFileAge is removed.
//
// The zone named by the reply is not trusted: the cache file and the
// subscribers always take the zone of the handler's own request.
//
// Ownership: owns the file handler, the report handler and every subscriber in
// its map; the transport service and the callbacks are not owned.
//
// Thread safety: Start, SetFolder, the callback setters, SubscribeZone,
// UnsubscribeZone and Stop come from the owner's thread; ShowBanner from any
// thread (the banner thread); the hooks run on the base's worker thread. The
// zone lock guards the map and the subscribers' counters and is held while
// subscribers are handed to or taken from the file handler (zone lock before
// the file handler's lock; never the reverse). UnsubscribeZone and Stop stop
// the base and the file handler before they take the zone lock, because a
// worker may be waiting for it inside a hook; none of these may be called from
// a hook or a download callback.
//
// Failure: Start and SubscribeZone return false; nothing else is reported.
#ifndef QUIBEX_ADE_ZONE_HANDLER_H_
#define QUIBEX_ADE_ZONE_HANDLER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ade/download_callbacks.h"
#include "ade/file_handler.h"
#include "ade/message.h"
#include "ade/message_handler.h"
#include "ade/report_handler.h"
#include "ade/zone_subscriber.h"
#include "platform/mutex.h"
#include "platform/system_time.h"

namespace ADE {

// The zone cache's prefix: the file "ez_" + zone holds the zone's last reply
// that carried at least one banner item.
extern const char kZoneCachePrefix[];

// The most items used from one zone reply; the rest are ignored, so that no
// reply, however long, holds the zone lock (and the host's shutdown) for
// long.
constexpr std::size_t kMaxZoneItems = kMaxBannerItems;

// A file of the file cache that no fresh zone reply names and that was not
// served for this long is removed when a fresh reply is handled.
constexpr std::chrono::hours kUnusedBannerFileAge{24 * 30};

// Orders texts by unsigned byte values; a text comes before a longer text
// that begins with it.
struct ByteOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};

// True when `now` lies in [start, end], compared by year, month, day, hour,
// minute and second (day of week and milliseconds ignored).
bool IsValidAt(const platform::SystemTime& start, const platform::SystemTime& end,
               const platform::SystemTime& now);

class ZoneHandler : public MessageHandler {
 public:
  // `timings` shortens the waits of all three handlers in tests.
  explicit ZoneHandler(const MessageHandlerTimings& timings = MessageHandlerTimings());
  // The owner stops the handler first; subscribers are deleted by Stop.
  ~ZoneHandler() override;

  ZoneHandler(const ZoneHandler&) = delete;
  ZoneHandler& operator=(const ZoneHandler&) = delete;

  // Keeps the arguments and starts the report handler, which resends the
  // stored reports. False, with nothing changed, for a null transport.
  bool Start(Transport::IService* transport, const std::string& application_id,
             const std::string& version, const std::string& remote_host, int remote_port,
             const std::string& local_host, int local_port, const std::string& client_data);

  // The storage folder, for this handler and passed on to the file handler
  // and the report handler. Called before Start.
  void SetFolder(const std::string& path);

  // Kept unless null; given to the subscribers made afterwards.
  void SetDownloadRequestCallback(QUIBEX::DownloadRequestCallback callback);
  void SetDownloadCompleteCallback(QUIBEX::DownloadCompleteCallback callback);
  // Passed on to the report handler; null: none.
  void SetNoticeCallback(QUIBEX::NoticeCallback callback);

  // Starts this handler's connection and the file handler and queues one zone
  // request. False, with nothing sent, while a zone is subscribed or when a
  // connection or the file handler cannot start.
  bool SubscribeZone(const std::string& zone);

  // Stops this handler's connection and the file handler, then reports every
  // subscriber of `zone` that was shown (one kind 3 message for the report
  // handler, none when nothing was shown) and deletes the zone's subscribers.
  void UnsubscribeZone(const std::string& zone);

  // One display sample for the subscriber of `place`; a place without a
  // subscriber, or an empty one, is ignored.
  void ShowBanner(std::uint32_t tick, const std::string& place, int size, float fraction, int width,
                  int height);

  // Stops the three handlers and deletes every subscriber without a report.
  void Stop();

  // The place ids that have a subscriber, in map order.
  std::vector<std::string> PlacesForTesting();
  // Replaces the clock of the validity test (the current UTC time by default).
  void SetClockForTesting(platform::SystemTime (*clock)());

 protected:
  void HandleReply(Message* message) override;
  void HandleFailure(Message* request) override;
  bool PrepareRequest(Message* request) override;

 private:
  // Uses the zone cache file of `zone`; false when there is none that loads.
  bool UseCachedReply(const std::string& zone, const std::string& folder);
  // Makes the subscribers of the valid items among the first kMaxZoneItems of
  // `reply` under `zone`, the last item of each place counting. A `fresh`
  // reply (not the cache's) also retires the zone's other subscribers.
  void UseZoneReply(const Message& reply, const std::string& zone, bool fresh);
  bool AddSubscriber(const BannerItem& item, const std::string& zone) REQUIRES(lock_);
  // Takes a subscriber that left the map off the file handler; keeps it in
  // replaced_ when it was shown, else deletes it.
  void Retire(ZoneSubscriber* subscriber) REQUIRES(lock_);
  // Takes the subscribers of `zone`, replaced ones included, off the file
  // handler and deletes them.
  void DeleteSubscribers(const std::string& zone) REQUIRES(lock_);
  // Removes the file cache's files that none of `reply`'s items names and
  // that were not used for kUnusedBannerFileAge.
  void RemoveUnusedBannerFiles(const Message& reply, const std::string& folder);

  FileHandler file_handler_;
  ReportHandler report_handler_;

  // What Start keeps for SubscribeZone and UnsubscribeZone. Only the owner's
  // thread takes this lock, never a worker or a hook, so SubscribeZone holds
  // it while it starts (and may stop) the connections. It may be held when
  // the zone lock is taken, never the reverse.
  platform::Mutex settings_lock_;
  Transport::IService* transport_ GUARDED_BY(settings_lock_) = nullptr;
  std::string application_id_ GUARDED_BY(settings_lock_);
  std::string version_ GUARDED_BY(settings_lock_);
  std::string client_data_ GUARDED_BY(settings_lock_);
  std::string remote_host_ GUARDED_BY(settings_lock_);
  int remote_port_ GUARDED_BY(settings_lock_) = 0;
  std::string local_host_ GUARDED_BY(settings_lock_);
  int local_port_ GUARDED_BY(settings_lock_) = 0;

  platform::RecursiveMutex lock_;
  std::map<std::string, ZoneSubscriber*, ByteOrder> subscribers_ GUARDED_BY(lock_);
  // Subscribers that left the map (replaced by a later item of their place,
  // or no longer in a fresh reply) after they were shown: off the file
  // handler, kept for their zone's report.
  std::vector<ZoneSubscriber*> replaced_ GUARDED_BY(lock_);
  std::string folder_ GUARDED_BY(lock_);
  // The zone of the request posted by SubscribeZone.
  std::string requested_zone_ GUARDED_BY(lock_);
  QUIBEX::DownloadRequestCallback request_callback_ GUARDED_BY(lock_) = nullptr;
  QUIBEX::DownloadCompleteCallback complete_callback_ GUARDED_BY(lock_) = nullptr;
  platform::SystemTime (*clock_)() GUARDED_BY(lock_);
  // Whether the request under way has had the cached reply. Worker thread
  // only.
  bool cache_used_ = false;
};

}  // namespace ADE

#endif  // QUIBEX_ADE_ZONE_HANDLER_H_
