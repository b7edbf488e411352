// ADE::ZoneHandler: subscribes a zone at the ad server and keeps one zone
// subscriber for every banner of the zone that is valid now.
//
// The zone request goes out on the handler's own connection. Its reply (or,
// when the reply holds no banner item or no endpoint answers, the zone cache
// file "ez_" + zone of the storage folder) gives the banner items; each item
// valid at that second, both ends inclusive, becomes a ZoneSubscriber under
// its place id and is handed to the file handler, which fetches its banner
// file. ShowBanner samples the subscriber of the shown place; UnsubscribeZone
// gathers the display reports of the zone's shown subscribers into one report
// message for the report handler.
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
  // Makes the subscribers of `reply`'s valid items under `zone`.
  void UseZoneReply(const Message& reply, const std::string& zone);
  bool AddSubscriber(const BannerItem& item, const std::string& zone) REQUIRES(lock_);
  void DeleteSubscribers() REQUIRES(lock_);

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
  std::string folder_ GUARDED_BY(lock_);
  // The zone of the request posted by SubscribeZone.
  std::string requested_zone_ GUARDED_BY(lock_);
  QUIBEX::DownloadRequestCallback request_callback_ GUARDED_BY(lock_) = nullptr;
  QUIBEX::DownloadCompleteCallback complete_callback_ GUARDED_BY(lock_) = nullptr;
  platform::SystemTime (*clock_)() GUARDED_BY(lock_);
};

}  // namespace ADE

#endif  // QUIBEX_ADE_ZONE_HANDLER_H_
