// QUIBEX::Service: the ad client service behind QUIBEX::IQuibexService. It
// owns the zone handler (and through it the file and report handlers),
// obtains the module-wide network and transport services at Start, and tears
// everything down in a fixed order at Stop: the zone handler first, then the
// transport and network services are shut down, then both are released.
//
// Thread safety: Start, Stop, SetFolder, SubscribeZone and UnsubscribeZone
// come from the host's thread, one at a time. ShowBanner comes from banner
// threads, which must all have ended before Stop. The callback setters may
// come at any time before Start or between Start and Stop from the host's
// thread. The service takes no lock of its own; the zone handler guards its
// subscribers.
//
// Failure: Start and SubscribeZone return false; nothing is logged or thrown.
#ifndef QUIBEX_SERVICE_SERVICE_H_
#define QUIBEX_SERVICE_SERVICE_H_

#include <atomic>
#include <string>

#include "ade/zone_handler.h"
#include "net/iservice.h"
#include "service/iquibex_service.h"
#include "transport/iservice.h"

namespace QUIBEX {

class Service : public IQuibexService {
 public:
  // `settings` gives the endpoints that Start hands to the zone handler;
  // `timings` shortens the handlers' waits in tests.
  explicit Service(const ServiceSettings& settings,
                   const ADE::MessageHandlerTimings& timings = ADE::MessageHandlerTimings());
  // Stop again, then the members go.
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void SetDownloadRequestCallback(DownloadRequestCallback callback) override;
  void SetDownloadCompleteCallback(DownloadCompleteCallback callback) override;
  void SetNoticeCallback(NoticeCallback callback) override;
  // False if not started; otherwise the zone handler's answer.
  bool SubscribeZone(const char* zone) override;
  void UnsubscribeZone(const char* zone) override;
  // Stamps the sample with the system tick count for the zone handler.
  void ShowBanner(const char* place, int size, float fraction, int width, int height) override;

  // Obtains the network service (started) and the transport service (bound
  // to it) and starts the zone handler. False if already started or a step
  // fails; Stop then undoes what was made.
  bool Start(const char* applicationId, const char* clientData);
  void Stop();
  // Kept and passed to the zone handler. Null counts as empty.
  void SetFolder(const char* path);

  bool started() const { return started_.load(); }

 private:
  bool EnsureServices();

  Transport::IService* transport_ = nullptr;  // not owned: the singleton owns it
  NET::IService* net_ = nullptr;              // not owned: the singleton owns it
  ADE::ZoneHandler zoneHandler_;
  std::atomic<bool> started_{false};  // read by banner threads
  std::string applicationId_;
  std::string clientData_;
  std::string folder_;
  const ServiceSettings settings_;
};

// The handler timings that CreateService gives the next service; tests only.
void SetServiceTimingsForTesting(const ADE::MessageHandlerTimings& timings);

}  // namespace QUIBEX

#endif  // QUIBEX_SERVICE_SERVICE_H_
