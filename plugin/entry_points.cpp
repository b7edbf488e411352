#include "plugin/entry_points.h"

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

void StartService(const char* clientData) {
  ModuleState& module = Module();
  if (module.running.load()) return;  // one service at a time
  const std::string passPhrase = ResolvePassPhrase(module.ini);
  if (passPhrase.empty()) {
    LogLine("Quibex AdClient: no pass phrase configured (\"passphrase\" or QUIBEX_PASSPHRASE)");
    LogLine(kInitFailed);
    return;
  }
  bool badServer = false;
  const ServiceSettings settings = ResolveServiceSettings(module.ini, &badServer);
  if (badServer) LogLine("Quibex AdClient: the ad server setting has a bad port; not used");
  Transport::SetPassPhrase(passPhrase);
  if (!CreateService(kApplicationId, clientData != nullptr ? clientData : "", settings)) {
    Transport::ClearPassPhrase();
    LogLine(kInitFailed);
    return;
  }
  IQuibexService* service = GetService();
  if (service == nullptr) {
    Transport::ClearPassPhrase();
    LogLine(kInitFailed);
    return;
  }
  LogLine("Quibex AdClient was successfully initialized");
  service->SetDownloadRequestCallback(OnDownloadRequest);
  service->SetDownloadCompleteCallback(OnDownloadComplete);
  service->SubscribeZone(kMainZone);
  module.adService = service;
  module.running = true;
}

bool StartShowing(bool before) {
  ModuleState& module = Module();
  if (before ? !module.showOnStart : !module.showOnExit) return false;
  if (!module.running.load()) return false;
  return module.bannerThreads.Start(BannerThread);
}

void StopService() {
  ModuleState& module = Module();
  if (!module.running.load()) return;
  // A showing that ended before the stop is not waited for and not logged.
  const bool latestRunning = module.bannerThreads.LatestRunning();
  module.running = false;
  const BannerThreads::Wait wait =
      latestRunning ? module.bannerThreads.WaitForLatest(module.options.latestThreadWait)
                    : BannerThreads::Wait::kNone;
  switch (wait) {
    case BannerThreads::Wait::kEnded:
      LogLine("Quibex thread:WAIT_OBJECT_0");
      break;
    case BannerThreads::Wait::kTimedOut:
      LogLine("Quibex thread:WAIT_TIMEOUT");
      break;
    case BannerThreads::Wait::kNone:
      break;
  }
  IQuibexService* service = module.adService.load();
  if (service != nullptr) service->UnsubscribeZone(kMainZone);
  std::this_thread::sleep_for(module.options.releasePause);
  // Each banner thread ends within one step once `running` is cleared; only
  // after the join can none of them call the service or run module code.
  module.bannerThreads.JoinAll();
  if (service != nullptr) {
    module.adService = nullptr;
    ReleaseService();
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
