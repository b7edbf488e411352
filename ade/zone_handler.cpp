#include "ade/zone_handler.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ade/file_utilities.h"
#include "ade/time_text.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace ADE {

const char kZoneCachePrefix[] = "ez_";

namespace {

auto Fields(const platform::SystemTime& t) {
  return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

bool ByteOrder::operator()(const std::string& a, const std::string& b) const {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  return order != 0 ? order < 0 : a.size() < b.size();
}

bool IsValidAt(const platform::SystemTime& start, const platform::SystemTime& end,
               const platform::SystemTime& now) {
  return Fields(start) <= Fields(now) && Fields(now) <= Fields(end);
}

ZoneHandler::ZoneHandler(const MessageHandlerTimings& timings)
    : MessageHandler(timings),
      file_handler_(timings),
      report_handler_(timings),
      clock_(platform::CurrentSystemTime) {}

ZoneHandler::~ZoneHandler() { Stop(); }

bool ZoneHandler::Start(Transport::IService* transport, const std::string& application_id,
                        const std::string& version, const std::string& remote_host, int remote_port,
                        const std::string& local_host, int local_port,
                        const std::string& client_data) {
  if (transport == nullptr) return false;
  {
    platform::MutexLock hold(&settings_lock_);
    transport_ = transport;
    application_id_ = application_id;
    client_data_ = client_data;
    version_ = version;
    remote_host_ = remote_host;
    remote_port_ = remote_port;
    local_host_ = local_host;
    local_port_ = local_port;
  }
  report_handler_.Start(transport, application_id, version, remote_host, remote_port, local_host,
                        local_port);
  return true;
}

void ZoneHandler::SetFolder(const std::string& path) {
  {
    platform::RecursiveMutexLock hold(&lock_);
    folder_ = path;
  }
  file_handler_.SetFolder(path);
  report_handler_.SetFolder(path);
}

void ZoneHandler::SetDownloadRequestCallback(QUIBEX::DownloadRequestCallback callback) {
  if (callback == nullptr) return;
  platform::RecursiveMutexLock hold(&lock_);
  request_callback_ = callback;
}

void ZoneHandler::SetNoticeCallback(QUIBEX::NoticeCallback callback) {
  report_handler_.SetNoticeCallback(callback);
}

void ZoneHandler::SetDownloadCompleteCallback(QUIBEX::DownloadCompleteCallback callback) {
  if (callback == nullptr) return;
  platform::RecursiveMutexLock hold(&lock_);
  complete_callback_ = callback;
}

void ZoneHandler::SetClockForTesting(platform::SystemTime (*clock)()) {
  platform::RecursiveMutexLock hold(&lock_);
  clock_ = clock;
}

bool ZoneHandler::SubscribeZone(const std::string& zone) {
  platform::MutexLock settings(&settings_lock_);
  if (!MessageHandler::Start(transport_, remote_host_, remote_port_, local_host_, local_port_)) {
    return false;
  }
  if (!file_handler_.Start(transport_, application_id_, version_, remote_host_, remote_port_,
                           local_host_, local_port_)) {
    MessageHandler::Stop();
    return false;
  }
  auto request = std::make_unique<Message>(kZoneKind, "", application_id_, version_);
  request->zone = zone;
  request->Serialize();
  {
    // Set before the request can be answered.
    platform::RecursiveMutexLock hold(&lock_);
    requested_zone_ = zone;
  }
  Message* posted = request.release();
  if (!PostRequest(posted)) delete posted;
  return true;
}

void ZoneHandler::HandleReply(Message* message) {
  if (message == nullptr || message->kind != kZoneKind) return;
  std::string zone, folder;
  {
    platform::RecursiveMutexLock hold(&lock_);
    zone = requested_zone_;
    folder = folder_;
  }
  if (message->bannerItems.empty()) {
    if (!cache_used_) UseCachedReply(zone, folder);
    return;
  }
  // The rest of a reply too long to use is not kept either, so that a later
  // start does not read it again.
  if (message->bannerItems.size() > kMaxZoneItems) message->bannerItems.resize(kMaxZoneItems);
  SaveMessage(message, folder, zone, kZoneCachePrefix);
  UseZoneReply(*message, zone, true);
  RemoveUnusedBannerFiles(*message, folder);
}

void ZoneHandler::HandleFailure(Message* request) {
  // The request is this handler's own, so its zone is the requested one.
  if (request == nullptr || cache_used_) return;
  std::string folder;
  {
    platform::RecursiveMutexLock hold(&lock_);
    folder = folder_;
  }
  UseCachedReply(request->zone, folder);
}

bool ZoneHandler::PrepareRequest(Message* request) {
  // The cached reply gives its banners before the connection is opened, so
  // that a server slow to answer, or silent, costs no banner; the fresh
  // reply updates them when it comes.
  cache_used_ = false;
  if (request == nullptr) return true;
  std::string folder;
  {
    platform::RecursiveMutexLock hold(&lock_);
    folder = folder_;
  }
  cache_used_ = UseCachedReply(request->zone, folder);
  return true;
}

bool ZoneHandler::UseCachedReply(const std::string& zone, const std::string& folder) {
  Message cached;
  if (!LoadMessage(&cached, folder, zone, kZoneCachePrefix) || cached.kind != kZoneKind) {
    return false;
  }
  // A cache written before replies were cut is cut now, once.
  if (cached.bannerItems.size() > kMaxZoneItems) {
    cached.bannerItems.resize(kMaxZoneItems);
    SaveMessage(&cached, folder, zone, kZoneCachePrefix);
  }
  UseZoneReply(cached, zone, false);
  return true;
}

void ZoneHandler::UseZoneReply(const Message& reply, const std::string& zone, bool fresh) {
  const std::size_t count = std::min(reply.bannerItems.size(), kMaxZoneItems);
  platform::RecursiveMutexLock hold(&lock_);
  const platform::SystemTime now = clock_();
  // Of the valid items of one place the last counts: an earlier one would be
  // replaced at once.
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < count; ++i) {
    const BannerItem& item = reply.bannerItems[i];
    if (item.placeId.empty()) continue;
    if (IsValidAt(ParseTimeDayFirst(item.startTime), ParseTimeDayFirst(item.endTime), now)) {
      last[item.placeId] = i;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Stop waits for this hook: it ends the work at once.
    if (StopRequested()) return;
    const BannerItem& item = reply.bannerItems[i];
    const auto found = last.find(item.placeId);
    if (found != last.end() && found->second == i) AddSubscriber(item, zone);
  }
  if (!fresh) return;
  // What the fresh reply no longer holds goes: the subscribers of the zone
  // are those it makes, as if the cached reply had not come first.
  for (auto entry = subscribers_.begin(); entry != subscribers_.end();) {
    if (entry->second->GetZone() != zone || last.count(entry->first) != 0) {
      ++entry;
      continue;
    }
    Retire(entry->second);
    entry = subscribers_.erase(entry);
  }
}

void ZoneHandler::Retire(ZoneSubscriber* subscriber) {
  // The file handler drops waiting subscribers by place id, so this one goes
  // before another of its place is handed over; after RemoveSubscriber
  // nothing of the file handler refers to it any more. One that was shown
  // keeps its samples for the report of its zone.
  file_handler_.RemoveSubscriber(subscriber);
  if (subscriber->SampleCount() > 0) {
    replaced_.push_back(subscriber);
  } else {
    delete subscriber;
  }
}

bool ZoneHandler::AddSubscriber(const BannerItem& item, const std::string& zone) {
  if (item.placeId.empty()) return false;
  const auto found = subscribers_.find(item.placeId);
  // An unchanged item keeps its subscriber, samples and all.
  if (found != subscribers_.end() && found->second->GetZone() == zone &&
      found->second->MadeFrom(item)) {
    return true;
  }
  auto subscriber = std::make_unique<ZoneSubscriber>(item, zone);
  subscriber->SetDownloadRequestCallback(request_callback_);
  subscriber->SetDownloadCompleteCallback(complete_callback_);
  ZoneSubscriber*& slot = subscribers_[item.placeId];
  if (slot != nullptr) {
    // A refresh during a showing loses no display time.
    subscriber->ContinueClockOf(*slot);
    Retire(slot);
  }
  slot = subscriber.release();
  file_handler_.AddSubscriber(slot);
  return true;
}

void ZoneHandler::RemoveUnusedBannerFiles(const Message& reply, const std::string& folder) {
  if (folder.empty()) return;
  std::unordered_set<std::string> named;
  for (const BannerItem& item : reply.bannerItems) {
    named.insert(std::string(kFileCachePrefix) + item.contentName);
  }
  const std::size_t prefix = std::strlen(kFileCachePrefix);
  for (const std::string& name : platform::FilesOlderThan(folder, kUnusedBannerFileAge)) {
    if (StopRequested()) return;
    if (name.compare(0, prefix, kFileCachePrefix) != 0 || named.count(name) != 0) continue;
    platform::RemoveFile(StoredFilePath(folder, name, ""));
  }
}

void ZoneHandler::ShowBanner(std::uint32_t tick, const std::string& place, int size, float fraction,
                             int width, int height) {
  if (place.empty()) return;
  platform::RecursiveMutexLock hold(&lock_);
  const auto found = subscribers_.find(place);
  if (found != subscribers_.end()) found->second->AddSample(tick, size, fraction, width, height);
}

void ZoneHandler::UnsubscribeZone(const std::string& zone) {
  MessageHandler::Stop();
  file_handler_.Stop();
  std::string application_id, version, client_data;
  {
    platform::MutexLock settings(&settings_lock_);
    application_id = application_id_;
    version = version_;
    client_data = client_data_;
  }
  platform::RecursiveMutexLock hold(&lock_);
  // The zone's subscribers in place order; one that a later item replaced
  // comes before the one that replaced it.
  std::vector<ZoneSubscriber*> reported;
  for (ZoneSubscriber* replaced : replaced_) {
    if (replaced->GetZone() == zone) reported.push_back(replaced);
  }
  for (const auto& entry : subscribers_) {
    if (entry.second->GetZone() == zone) reported.push_back(entry.second);
  }
  std::stable_sort(reported.begin(), reported.end(), [](ZoneSubscriber* a, ZoneSubscriber* b) {
    return ByteOrder()(a->GetPlaceId(), b->GetPlaceId());
  });
  auto report = std::make_unique<Message>(kReportKind, "", application_id, version);
  int count = 0;
  for (ZoneSubscriber* subscriber : reported) {
    DisplayReport line = subscriber->MakeReport();
    line.applicationId = application_id;
    if (!line.displayTime.empty()) {
      report->AppendDisplayReport(line);
      ++count;
    }
  }
  DeleteSubscribers(zone);
  if (count > 0) {
    report->SetBlob2(client_data.data(), static_cast<int>(client_data.size()));
    report_handler_.AddReport(report.release());
  }
}

void ZoneHandler::Stop() {
  {
    platform::MutexLock settings(&settings_lock_);
    application_id_.clear();
    version_.clear();
    transport_ = nullptr;
  }
  MessageHandler::Stop();
  file_handler_.Stop();
  report_handler_.Stop();
  platform::RecursiveMutexLock hold(&lock_);
  for (auto& entry : subscribers_) delete entry.second;
  subscribers_.clear();
  for (ZoneSubscriber* replaced : replaced_) delete replaced;
  replaced_.clear();
}

void ZoneHandler::DeleteSubscribers(const std::string& zone) {
  for (auto entry = subscribers_.begin(); entry != subscribers_.end();) {
    if (entry->second->GetZone() != zone) {
      ++entry;
      continue;
    }
    file_handler_.RemoveSubscriber(entry->second);
    delete entry->second;
    entry = subscribers_.erase(entry);
  }
  auto kept = replaced_.begin();
  for (ZoneSubscriber* replaced : replaced_) {
    if (replaced->GetZone() == zone) {
      delete replaced;
    } else {
      *kept++ = replaced;
    }
  }
  replaced_.erase(kept, replaced_.end());
}

std::vector<std::string> ZoneHandler::PlacesForTesting() {
  platform::RecursiveMutexLock hold(&lock_);
  std::vector<std::string> places;
  for (const auto& entry : subscribers_) places.push_back(entry.first);
  return places;
}

}  // namespace ADE
