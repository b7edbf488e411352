// The ad client service as the plug-in layer sees it: the interface, the two
// download callback types, the settings the service starts with, and the
// module-wide functions that create, reach and release the one instance.
//
// Threads: CreateService, ReleaseService, SubscribeZone and UnsubscribeZone
// are called from the host's thread, one at a time; ShowBanner from banner
// threads. The callbacks are called on the engine's worker threads, possibly
// with the zone handler's lock held: they must return at once and never call
// back into the service.
#ifndef QUIBEX_SERVICE_IQUIBEX_SERVICE_H_
#define QUIBEX_SERVICE_IQUIBEX_SERVICE_H_

#include <string>

// DownloadRequestCallback and DownloadCompleteCallback.
#include "ade/download_callbacks.h"

namespace QUIBEX {

class IQuibexService {
 public:
  virtual ~IQuibexService() = default;
  // Register the callback for banners found from now on; null keeps the one
  // registered before. Allowed whether started or not.
  virtual void SetDownloadRequestCallback(DownloadRequestCallback callback) = 0;
  virtual void SetDownloadCompleteCallback(DownloadCompleteCallback callback) = 0;
  // Where the engine's notices go (a report lock that another process
  // kept); null: nowhere. Called on the host's thread or a worker.
  virtual void SetNoticeCallback(NoticeCallback callback) = 0;
  // False if not started or the subscription cannot be started; the server's
  // answer comes later. Null counts as the empty text.
  virtual bool SubscribeZone(const char* zone) = 0;
  // Ends the subscription and hands the zone's display reports on. `zone`
  // must not be null. Nothing if not started.
  virtual void UnsubscribeZone(const char* zone) = 0;
  // One display sample of the banner shown at `place`. Nothing if not
  // started or no banner is valid for the place; null counts as empty.
  virtual void ShowBanner(const char* place, int size, float fraction, int width, int height) = 0;
};

// Where the service finds its peers and keeps its files.
struct ServiceSettings {
  // Storage folder, used as it is and created if missing; empty: no storage
  // (nothing is read or written).
  std::string folder;
  // The ad server; an empty host leaves the local endpoint as the only one.
  std::string remoteHost;
  int remotePort = 9901;
  std::string localHost = "localhost";
  int localPort = 9091;
};

// Prepares the storage folder, constructs, publishes and starts the service.
// True if it is started and published; on false no service exists. Call only
// while no service exists.
bool CreateService(const char* applicationId, const char* clientData,
                   const ServiceSettings& settings);
// The published service, or null.
IQuibexService* GetService();
// Stops and deletes the published service; false if there was none. Call
// only once nothing else can call the service any more.
bool ReleaseService();

}  // namespace QUIBEX

#endif  // QUIBEX_SERVICE_IQUIBEX_SERVICE_H_
