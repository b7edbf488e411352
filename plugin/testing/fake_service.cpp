// The fake ad client service and the module-wide service functions that
// the plug-in's tests link in place of the real service.
#include "plugin/testing/fake_service.h"

#include <chrono>
#include <new>
#include <thread>

#include "cipher/passphrase_cipher.h"

namespace QUIBEX {

// The module-wide service functions, linked in place of the real service.
bool CreateService(const char* applicationId, const char* clientData,
                   const ServiceSettings& settings) {
  // The call is counted and its arguments kept before any failure is applied, so a test can
  // inspect a refused call too. A null text is stored as "(null)" to tell it from an empty one.
  test::FakeFactory& factory = test::Factory();
  ++factory.creates;
  factory.applicationId = applicationId != nullptr ? applicationId : "(null)";
  factory.clientData = clientData != nullptr ? clientData : "(null)";
  factory.settings = settings;
  factory.hadPassPhrase = Transport::HasPassPhrase();
  if (factory.fail) return false;
  factory.last = new test::FakeService();
  // Throws with the new service already visible through GetService, unlike the plain failure
  // above, which creates none; ReleaseService or ResetFactory then still has to delete it.
  if (factory.throwAfterPublishing) throw std::bad_alloc();
  return true;
}

IQuibexService* GetService() { return test::Factory().last; }

bool ReleaseService() {
  test::FakeFactory& factory = test::Factory();
  if (factory.last == nullptr) return false;
  // Notes a release that comes while a ShowBanner call is still running. The check must precede
  // the delete, since the counter lives in the object.
  if (factory.last->ShowingNow() > 0) factory.shownWhileReleased = true;
  ++factory.releases;
  // Copied out because the service's own record is lost with the delete below.
  factory.callsAtRelease = factory.last->Calls();
  delete factory.last;
  factory.last = nullptr;
  return true;
}

namespace test {

FakeFactory& Factory() {
  static FakeFactory factory;
  return factory;
}

void ResetFactory() {
  // Deleted before the assignment overwrites the pointer, which would otherwise leak the service.
  delete Factory().last;
  Factory() = FakeFactory();
}

FakeService::~FakeService() = default;

void FakeService::SetDownloadRequestCallback(DownloadRequestCallback callback) {
  platform::MutexLock lock(&mu_);
  if (callback != nullptr) request_ = callback;
}

void FakeService::SetDownloadCompleteCallback(DownloadCompleteCallback callback) {
  platform::MutexLock lock(&mu_);
  if (callback != nullptr) complete_ = callback;
}

bool FakeService::SubscribeZone(const char* zone) {
  // Thrown before the call is recorded, so a failed subscription leaves no entry in the list.
  if (Factory().throwInSubscribe) throw std::bad_alloc();
  platform::MutexLock lock(&mu_);
  calls_.push_back(std::string("subscribe:") + (zone != nullptr ? zone : ""));
  return true;
}

void FakeService::UnsubscribeZone(const char* zone) {
  platform::MutexLock lock(&mu_);
  calls_.push_back(std::string("unsubscribe:") + zone);
}

void FakeService::ShowBanner(const char* place, int size, float fraction, int width, int height) {
  ++showing_;
  int sample;
  {
    platform::MutexLock lock(&mu_);
    sample = ++samples_;
    places_.push_back(place != nullptr ? place : "");
    // The fixed sample values of every showing.
    if (size != 1000 || fraction != 0.5f || width != 1024 || height != 768) {
      places_.back() += ":bad sample values";
    }
  }
  // Runs after the lock is released, so the hook can call Samples or Places, which take the mutex
  // themselves; the number was copied under the lock for this.
  if (onSample != nullptr) onSample(sample);
  if (showDelayMs.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(showDelayMs.load()));
  }
  --showing_;
}

int FakeService::Samples() {
  platform::MutexLock lock(&mu_);
  return samples_;
}

std::vector<std::string> FakeService::Places() {
  // Returns a copy made under the lock, so later showings on other threads do not change what the
  // test holds.
  platform::MutexLock lock(&mu_);
  return places_;
}

std::vector<std::string> FakeService::Calls() {
  platform::MutexLock lock(&mu_);
  return calls_;
}

DownloadRequestCallback FakeService::requestCallback() {
  platform::MutexLock lock(&mu_);
  return request_;
}

DownloadCompleteCallback FakeService::completeCallback() {
  platform::MutexLock lock(&mu_);
  return complete_;
}

}  // namespace test
}  // namespace QUIBEX
