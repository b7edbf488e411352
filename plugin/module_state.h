// The plug-in's module-wide state: configuration, the running flag, the
// service pointer, the banner threads, the download delivery thread, and the
// timings that tests shorten.
//
// Thread safety: the exports run on the host's thread, one at a time, and
// alone write this state. A banner thread reads `bannerTime` (an atomic) and
// the options (set only by tests while no banner thread runs), and only
// while its showing has not been stopped: the stop and the module's teardown
// stop every showing first.
#ifndef QUIBEX_PLUGIN_MODULE_STATE_H_
#define QUIBEX_PLUGIN_MODULE_STATE_H_

#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/banner_threads.h"
#include "plugin/download_delivery.h"
#include "plugin/plugin_settings.h"
#include "service/iquibex_service.h"

namespace QUIBEX {

// The waits of the plug-in layer.
struct PluginOptions {
  // One step of a showing: a sample, then this pause.
  std::chrono::milliseconds bannerStep{100};
  // How long UninitQuibex waits for the latest banner thread before it logs,
  // and the module's teardown for each banner thread.
  std::chrono::milliseconds latestThreadWait{1000};
  // The pause between unsubscribing the main zone and releasing the service.
  std::chrono::milliseconds releasePause{500};
  // The delivery queue of the download path.
  DeliveryOptions delivery;
};

struct ModuleState {
  ModuleState() = default;
  // At process exit or unload without UninitQuibex: stops the showings and
  // joins each one that ends within the wait (see BannerThreads).
  ~ModuleState();
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  bool showOnStart = true;
  bool showOnExit = true;
  std::atomic<int> bannerTime{10000};  // milliseconds
  bool running = false;
  // The thread of the latest export call: the host's.
  std::atomic<std::thread::id> hostThread{};
  IQuibexService* adService = nullptr;  // not owned
  IniSettings ini;                      // the last reading of the file
  PluginOptions options;
  BannerThreads bannerThreads;
  DownloadDelivery delivery;
};

ModuleState& Module();

// Back to the state at load, for tests: joins every banner thread first. Call
// only while the service is released.
void ResetModuleForTesting(const PluginOptions& options = PluginOptions());

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_MODULE_STATE_H_
