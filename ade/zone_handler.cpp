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
      fileHandler_(timings),
      reportHandler_(timings),
      clock_(platform::CurrentSystemTime) {}

ZoneHandler::~ZoneHandler() { Stop(); }

bool ZoneHandler::Start(Transport::IService* transport, const std::string& applicationId,
                        const std::string& version, const std::string& remoteHost, int remotePort,
                        const std::string& localHost, int localPort,
                        const std::string& clientData) {
  if (transport == nullptr) return false;
  {
    platform::RecursiveMutexLock hold(&lock_);
    transport_ = transport;
    applicationId_ = applicationId;
    clientData_ = clientData;
    version_ = version;
    remoteHost_ = remoteHost;
    remotePort_ = remotePort;
    localHost_ = localHost;
    localPort_ = localPort;
  }
  reportHandler_.Start(transport, applicationId, version, remoteHost, remotePort, localHost,
                       localPort);
  return true;
}

void ZoneHandler::SetFolder(const std::string& path) {
  {
    platform::RecursiveMutexLock hold(&lock_);
    folder_ = path;
  }
  fileHandler_.SetFolder(path);
  reportHandler_.SetFolder(path);
}

void ZoneHandler::SetDownloadRequestCallback(QUIBEX::DownloadRequestCallback callback) {
  if (callback == nullptr) return;
  platform::RecursiveMutexLock hold(&lock_);
  requestCallback_ = callback;
}

void ZoneHandler::SetDownloadCompleteCallback(QUIBEX::DownloadCompleteCallback callback) {
  if (callback == nullptr) return;
  platform::RecursiveMutexLock hold(&lock_);
  completeCallback_ = callback;
}

void ZoneHandler::SetClockForTesting(platform::SystemTime (*clock)()) {
  platform::RecursiveMutexLock hold(&lock_);
  clock_ = clock;
}

bool ZoneHandler::SubscribeZone(const std::string& zone) {
  Transport::IService* transport;
  std::string applicationId, version, remoteHost, localHost;
  int remotePort, localPort;
  {
    platform::RecursiveMutexLock hold(&lock_);
    transport = transport_;
    applicationId = applicationId_;
    version = version_;
    remoteHost = remoteHost_;
    remotePort = remotePort_;
    localHost = localHost_;
    localPort = localPort_;
  }
  if (!MessageHandler::Start(transport, remoteHost, remotePort, localHost, localPort)) {
    return false;
  }
  if (!fileHandler_.Start(transport, applicationId, version, remoteHost, remotePort, localHost,
                          localPort)) {
    MessageHandler::Stop();
    return false;
  }
  auto request = std::make_unique<Message>(kZoneKind, "", applicationId, version);
  request->zone = zone;
  request->Serialize();
  {
    platform::RecursiveMutexLock hold(&lock_);
    requestedZone_ = zone;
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
    zone = requestedZone_;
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
  subscriber->SetDownloadRequestCallback(requestCallback_);
  subscriber->SetDownloadCompleteCallback(completeCallback_);
  ZoneSubscriber*& slot = subscribers_[item.placeId];
  if (slot != nullptr) {
    // The file handler drops waiting subscribers by place id, so the old one
    // goes before the new one is handed over; after RemoveSubscriber nothing
    // of the file handler refers to it any more.
    fileHandler_.RemoveSubscriber(slot);
    delete slot;
  }
  slot = subscriber.release();
  fileHandler_.AddSubscriber(slot);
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
  fileHandler_.Stop();
  platform::RecursiveMutexLock hold(&lock_);
  auto report = std::make_unique<Message>(kReportKind, "", applicationId_, version_);
  int count = 0;
  for (auto entry = subscribers_.begin(); entry != subscribers_.end();) {
    ZoneSubscriber* subscriber = entry->second;
    if (subscriber->GetZone() != zone) {
      ++entry;
      continue;
    }
    DisplayReport line = subscriber->MakeReport();
    line.applicationId = applicationId_;
    if (!line.displayTime.empty()) {
      report->AppendDisplayReport(line);
      ++count;
    }
    fileHandler_.RemoveSubscriber(subscriber);
    delete subscriber;
    entry = subscribers_.erase(entry);
  }
  if (count > 0) {
    report->SetBlob2(clientData_.data(), static_cast<int>(clientData_.size()));
    reportHandler_.AddReport(report.release());
  }
}

void ZoneHandler::Stop() {
  {
    platform::RecursiveMutexLock hold(&lock_);
    applicationId_.clear();
    version_.clear();
    transport_ = nullptr;
  }
  MessageHandler::Stop();
  fileHandler_.Stop();
  reportHandler_.Stop();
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
