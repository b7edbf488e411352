#include "ade/zone_handler.h"

#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "ade/time_text.h"
#include "platform/clock.h"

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
    Message cached;
    if (LoadMessage(&cached, folder, zone, kZoneCachePrefix) && cached.kind == kZoneKind) {
      UseZoneReply(cached, zone);
    }
    return;
  }
  SaveMessage(message, folder, zone, kZoneCachePrefix);
  UseZoneReply(*message, zone);
}

void ZoneHandler::HandleFailure(Message* request) {
  if (request == nullptr) return;
  std::string folder;
  {
    platform::RecursiveMutexLock hold(&lock_);
    folder = folder_;
  }
  // The request is this handler's own, so its zone is the requested one.
  Message cached;
  if (LoadMessage(&cached, folder, request->zone, kZoneCachePrefix) && cached.kind == kZoneKind) {
    UseZoneReply(cached, request->zone);
  }
}

bool ZoneHandler::PrepareRequest(Message* /*request*/) { return true; }

void ZoneHandler::UseZoneReply(const Message& reply, const std::string& zone) {
  platform::RecursiveMutexLock hold(&lock_);
  const platform::SystemTime now = clock_();
  for (const BannerItem& item : reply.bannerItems) {
    if (IsValidAt(ParseTimeDayFirst(item.startTime), ParseTimeDayFirst(item.endTime), now)) {
      AddSubscriber(item, zone);
    }
  }
}

bool ZoneHandler::AddSubscriber(const BannerItem& item, const std::string& zone) {
  if (item.placeId.empty()) return false;
  auto subscriber = std::make_unique<ZoneSubscriber>(item, zone);
  subscriber->SetDownloadRequestCallback(request_callback_);
  subscriber->SetDownloadCompleteCallback(complete_callback_);
  ZoneSubscriber*& slot = subscribers_[item.placeId];
  if (slot != nullptr) {
    // The file handler drops waiting subscribers by place id, so the old one
    // goes before the new one is handed over; after RemoveSubscriber nothing
    // of the file handler refers to it any more.
    file_handler_.RemoveSubscriber(slot);
    delete slot;
  }
  slot = subscriber.release();
  file_handler_.AddSubscriber(slot);
  return true;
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
  auto report = std::make_unique<Message>(kReportKind, "", application_id, version);
  int count = 0;
  for (auto entry = subscribers_.begin(); entry != subscribers_.end();) {
    ZoneSubscriber* subscriber = entry->second;
    if (subscriber->GetZone() != zone) {
      ++entry;
      continue;
    }
    DisplayReport line = subscriber->MakeReport();
    line.applicationId = application_id;
    if (!line.displayTime.empty()) {
      report->AppendDisplayReport(line);
      ++count;
    }
    file_handler_.RemoveSubscriber(subscriber);
    delete subscriber;
    entry = subscribers_.erase(entry);
  }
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
  DeleteSubscribers();
}

void ZoneHandler::DeleteSubscribers() {
  for (auto& entry : subscribers_) delete entry.second;
  subscribers_.clear();
}

std::vector<std::string> ZoneHandler::PlacesForTesting() {
  platform::RecursiveMutexLock hold(&lock_);
  std::vector<std::string> places;
  for (const auto& entry : subscribers_) places.push_back(entry.first);
  return places;
}

}  // namespace ADE
