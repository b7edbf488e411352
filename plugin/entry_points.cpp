#include "plugin/entry_points.h"

#include <chrono>
#include <cstddef>
#include <cwchar>
#include <thread>

#include "cipher/passphrase_cipher.h"
#include "plugin/banner_thread.h"
#include "plugin/module_state.h"
#include "plugin/place_table.h"
#include "plugin/plugin_log.h"
#include "plugin/plugin_settings.h"
#include "service/iquibex_service.h"

namespace QUIBEX {
namespace {

constexpr char kApplicationId[] = "DUNVIKCOMMON";
constexpr char kMainZone[] = "DUNVIKCOMMON_MAINZONE";
constexpr char kInitFailed[] = "failed to initialize Quibex AdClient";

void ApplyIniSettings() {
  ModuleState& module = Module();
  module.ini = ReadIniSettings();
  module.showOnStart = ParseShowFlag(module.ini.onStart);
  module.showOnExit = ParseShowFlag(module.ini.onExit);
  module.bannerTime = ParseBannerTime(module.ini.bannerTime, module.bannerTime.load());
}

// Creates, publishes and starts the service and subscribes the main zone.
// False, with the failure logged, when it did not start.
bool CreateAndSubscribe(const std::string& passPhrase, const char* clientData,
                        const ServiceSettings& settings) {
  Transport::SetPassPhrase(passPhrase);
  if (!CreateService(kApplicationId, clientData != nullptr ? clientData : "", settings) ||
      GetService() == nullptr) {
    Transport::ClearPassPhrase();
    LogLine(kInitFailed);
    return false;
  }
  IQuibexService* service = GetService();
  LogLine("Quibex AdClient was successfully initialized");
  service->SetDownloadRequestCallback(OnDownloadRequest);
  service->SetDownloadCompleteCallback(OnDownloadComplete);
  service->SetNoticeCallback(OnEngineNotice);
  service->SubscribeZone(kMainZone);
  return true;
}

// Back to the state before InitQuibex after an exception partway: no
// service (one published, perhaps half-started, is stopped and released),
// no pass phrase.
void RollBackStart() {
  try {
    if (GetService() != nullptr) ReleaseService();
  } catch (...) {  // the pass phrase goes all the same
  }
  Transport::ClearPassPhrase();
}

void StartService(const char* clientData) {
  ModuleState& module = Module();
  module.hostThread = std::this_thread::get_id();
  if (module.running) return;  // one service at a time
  // Showings and deliveries of an earlier run that have ended since are
  // joined.
  module.bannerThreads.JoinEnded();
  module.delivery.JoinEnded();
  const std::string passPhrase = ResolvePassPhrase(module.ini);
  if (passPhrase.empty()) {
    LogLine("Quibex AdClient: no pass phrase configured (\"passphrase\" or QUIBEX_PASSPHRASE)");
    LogLine(kInitFailed);
    return;
  }
  bool badServer = false;
  const ServiceSettings settings = ResolveServiceSettings(module.ini, &badServer);
  if (badServer) LogLine("Quibex AdClient: the ad server setting has a bad port; not used");
  // The callbacks queue into the delivery thread from the first download on.
  if (!module.delivery.Start(module.options.delivery)) {
    LogLine(kInitFailed);
    return;
  }
  try {
    if (!CreateAndSubscribe(passPhrase, clientData, settings)) {
      module.delivery.Finish();
      return;
    }
  } catch (...) {
    RollBackStart();
    module.delivery.Finish();
    throw;  // InitQuibex logs the failure
  }
  module.adService = GetService();
  module.running = true;
}

bool StartShowing(bool before) {
  ModuleState& module = Module();
  if (before ? !module.showOnStart : !module.showOnExit) return false;
  if (!module.running) return false;
  module.delivery.JoinEnded();
  return module.bannerThreads.Start(BannerThread, module.adService);
}

// A showing inside a host call may not come back for as long as the host
// likes (a click query that waits for the host's own thread): the stop waits
// for the latest showing a bounded time only, and the release of the service
// waits only for showings inside a service call. A showing still inside a
// host call is left to end by itself; it calls nothing more and is joined by
// a later start or stop once it has ended.
void StopService() {
  ModuleState& module = Module();
  module.hostThread = std::this_thread::get_id();
  if (!module.running) return;
  // A showing that ended before the stop is not waited for and not logged.
  const bool latestRunning = module.bannerThreads.LatestRunning();
  module.running = false;
  module.bannerThreads.StopAll();
  // The delivery thread is waited for within the same bound as the latest
  // showing, at the same time; one still inside a host call is kept.
  module.delivery.Stop();
  const auto deadline = std::chrono::steady_clock::now() + module.options.latestThreadWait;
  if (latestRunning) {
    switch (module.bannerThreads.WaitForLatest(module.options.latestThreadWait)) {
      case BannerThreads::Wait::kEnded:
        LogLine("Quibex thread:WAIT_OBJECT_0");
        break;
      case BannerThreads::Wait::kTimedOut:
        LogLine("Quibex thread:WAIT_TIMEOUT");
        break;
    }
  }
  module.delivery.WaitUntil(deadline);
  IQuibexService* service = module.adService;
  if (service != nullptr) service->UnsubscribeZone(kMainZone);
  std::this_thread::sleep_for(module.options.releasePause);
  // Afterwards no showing calls the service; those that have ended are
  // joined.
  module.bannerThreads.Settle();
  if (service != nullptr) {
    module.adService = nullptr;
    ReleaseService();
  }
  // The engine calls the callbacks no more.
  const std::size_t dropped = module.delivery.Finish();
  if (dropped > 0) {
    LogFormatted("Quibex AdClient: %lu banner deliveries to the host dropped at the stop",
                 static_cast<unsigned long>(dropped));
  }
  if (service != nullptr) {
    LogLine("Quibex AdClient library was successfully de-initialized.");
  }
  Transport::ClearPassPhrase();
}

}  // namespace
}  // namespace QUIBEX

extern "C" {

void GetDvPluginInfo(wchar_t* name, wchar_t* version) {
  if (name != nullptr) std::wcscpy(name, L"QuiBex");
  if (version != nullptr) std::wcscpy(version, L"1.0.0.0");
}

void InitDvPlugin() {
  try {
    QUIBEX::ApplyIniSettings();
  } catch (...) {  // out of memory: the settings stay as they were
  }
}

void CleanupDvPlugin() {}

void InitQuibex(const char* clientData) {
  try {
    QUIBEX::StartService(clientData);
  } catch (...) {
    QUIBEX::LogLine(QUIBEX::kInitFailed);
  }
}

bool StartQuibex(bool before) {
  try {
    return QUIBEX::StartShowing(before);
  } catch (...) {
    return false;
  }
}

const char* BannerPlaceId(int page, bool before) { return QUIBEX::PlaceId(before, page); }

void UninitQuibex() {
  try {
    QUIBEX::StopService();
  } catch (...) {
  }
}

}  // extern "C"
