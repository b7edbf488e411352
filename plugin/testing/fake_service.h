// A fake ad client service for the plug-in's tests, behind the module-wide
// service functions: fake_service.cpp defines CreateService, GetService and
// ReleaseService, so a test program links it in place of the real service.
#ifndef QUIBEX_PLUGIN_TESTING_FAKE_SERVICE_H_
#define QUIBEX_PLUGIN_TESTING_FAKE_SERVICE_H_

#include <atomic>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "service/iquibex_service.h"

namespace QUIBEX {
namespace test {

// Records what the plug-in asks of the service. Thread-safe.
class FakeService : public IQuibexService {
 public:
  ~FakeService() override;

  void SetDownloadRequestCallback(DownloadRequestCallback callback) override;
  void SetDownloadCompleteCallback(DownloadCompleteCallback callback) override;
  void SetNoticeCallback(NoticeCallback /*callback*/) override {}
  bool SubscribeZone(const char* zone) override;
  void UnsubscribeZone(const char* zone) override;
  void ShowBanner(const char* place, int size, float fraction, int width, int height) override;

  // Each ShowBanner sleeps this long (to keep a showing busy at a stop).
  std::atomic<int> showDelayMs{0};
  // Called inside ShowBanner with the sample's number (1, 2, ...).
  void (*onSample)(int sample) = nullptr;

  int Samples();
  std::vector<std::string> Places();
  std::vector<std::string> Calls();  // "subscribe:zone", "unsubscribe:zone"
  DownloadRequestCallback requestCallback();
  DownloadCompleteCallback completeCallback();
  // ShowBanner calls under way at this moment.
  int ShowingNow() const { return showing_.load(); }

 private:
  platform::Mutex mu_;
  int samples_ GUARDED_BY(mu_) = 0;
  std::vector<std::string> places_ GUARDED_BY(mu_);
  std::vector<std::string> calls_ GUARDED_BY(mu_);
  DownloadRequestCallback request_ GUARDED_BY(mu_) = nullptr;
  DownloadCompleteCallback complete_ GUARDED_BY(mu_) = nullptr;
  std::atomic<int> showing_{0};
};

// What the fake CreateService was given and does.
struct FakeFactory {
  bool fail = false;  // CreateService returns false
  // CreateService publishes the service, then throws, as a start that runs
  // out of memory partway does.
  bool throwAfterPublishing = false;
  bool throwInSubscribe = false;  // the service's SubscribeZone throws
  int creates = 0;
  int releases = 0;
  std::string applicationId;
  std::string clientData;
  ServiceSettings settings;
  bool hadPassPhrase = false;               // the cipher had a pass phrase at creation
  FakeService* last = nullptr;              // the one published, or null
  bool shownWhileReleased = false;          // a ShowBanner was under way at release
  std::vector<std::string> callsAtRelease;  // the service's calls when released
};
FakeFactory& Factory();
void ResetFactory();

}  // namespace test
}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_TESTING_FAKE_SERVICE_H_
