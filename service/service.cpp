/*
 * Runs one ad client service for the whole module and forwards the host's calls to its zone
 * handler. CreateService builds the service, gives it the folder and starts it, and GetService
 * hands it out until ReleaseService destroys it. Zone and banner calls are dropped unless a start
 * has succeeded, while callbacks and the folder pass through at any time.
 */
#include "service/service.h"

#include <new>

#include "platform/clock.h"
#include "platform/files.h"
#include "service/singletons.h"

namespace QUIBEX {

namespace {

Service* published = nullptr;
// Read when CreateService constructs a service, so a later change does not reach one that already
// exists.
ADE::MessageHandlerTimings serviceTimings;

// Building a std::string from a null pointer is undefined, so null becomes empty here.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

Service::Service(const ServiceSettings& settings, const ADE::MessageHandlerTimings& timings)
    : zoneHandler_(timings), settings_(settings) {}

Service::~Service() { Stop(); }

void Service::SetDownloadRequestCallback(DownloadRequestCallback callback) {
  zoneHandler_.SetDownloadRequestCallback(callback);
}

void Service::SetDownloadCompleteCallback(DownloadCompleteCallback callback) {
  zoneHandler_.SetDownloadCompleteCallback(callback);
}

void Service::SetNoticeCallback(NoticeCallback callback) {
  zoneHandler_.SetNoticeCallback(callback);
}

bool Service::SubscribeZone(const char* zone) {
  if (!started_.load()) return false;
  return zoneHandler_.SubscribeZone(Text(zone));
}

void Service::UnsubscribeZone(const char* zone) {
  if (!started_.load()) return;
  zoneHandler_.UnsubscribeZone(Text(zone));
}

void Service::ShowBanner(const char* place, int size, float fraction, int width, int height) {
  if (!started_.load()) return;
  zoneHandler_.ShowBanner(platform::TickCount(), Text(place), size, fraction, width, height);
}

bool Service::Start(const char* applicationId, const char* clientData) {
  if (started_.load()) return false;
  if (!EnsureServices()) return false;
  applicationId_ = Text(applicationId);
  clientData_ = Text(clientData);
  if (!zoneHandler_.Start(transport_, applicationId_, ADE::kProtocolVersion, settings_.remoteHost,
                          settings_.remotePort, settings_.localHost, settings_.localPort,
                          clientData_)) {
    return false;
  }
  // Set only once the zone handler runs, so a failed Start leaves the zone and banner calls turned
  // off.
  started_ = true;
  return true;
}

// A pointer already set is kept, so a step that succeeded is not repeated.
bool Service::EnsureServices() {
  if (net_ == nullptr) {
    if (!CreateNetService()) return false;
    net_ = GetNetService();
    if (net_ == nullptr || !net_->Init()) {
      // The created service stays published although net_ is null, so Stop must run before another
      // Start.
      net_ = nullptr;
      return false;
    }
  }
  if (transport_ != nullptr) return true;
  if (!CreateTransportService(net_)) return false;
  transport_ = GetTransportService();
  return transport_ != nullptr;
}

// May run twice, as in CreateService's failure path and then the destructor; the null checks skip
// the second shutdowns.
void Service::Stop() {
  zoneHandler_.Stop();
  if (transport_ != nullptr) {
    transport_->Shutdown();
    transport_ = nullptr;
  }
  if (net_ != nullptr) {
    net_->Shutdown();
    net_ = nullptr;
  }
  ReleaseTransportService();
  // Called whatever net_ holds, because a failed Init clears net_ but leaves the service to be
  // deleted.
  ReleaseNetService();
  started_ = false;
}

void Service::SetFolder(const char* path) {
  folder_ = Text(path);
  zoneHandler_.SetFolder(folder_);
}

void SetServiceTimingsForTesting(const ADE::MessageHandlerTimings& timings) {
  serviceTimings = timings;
}

bool CreateService(const char* applicationId, const char* clientData,
                   const ServiceSettings& settings) {
  if (!settings.folder.empty()) {
    // The folder may exist already; a failure shows later, as failed file
    // operations.
    platform::CreateFolders(settings.folder);
  }
  published = new (std::nothrow) Service(settings, serviceTimings);
  if (published == nullptr) return false;
  // Comes before Start so that the zone handler has its folder when it starts.
  published->SetFolder(settings.folder.c_str());
  if (published->Start(applicationId, clientData)) return true;
  published->Stop();
  delete published;
  published = nullptr;
  return false;
}

IQuibexService* GetService() { return published; }

bool ReleaseService() {
  if (published == nullptr) return false;
  published->Stop();
  delete published;
  published = nullptr;
  return true;
}

}  // namespace QUIBEX
