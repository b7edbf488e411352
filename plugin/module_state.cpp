/*
 * Holds the one module-wide state object, which the first call of Module() creates, and ends its
 * threads at teardown or between tests.
 */
#include "plugin/module_state.h"

namespace QUIBEX {

ModuleState& Module() {
  static ModuleState state;
  return state;
}

ModuleState::~ModuleState() {
  running = false;
  bannerThreads.ReleaseAtTeardown(options.latestThreadWait);
  delivery.ReleaseAtTeardown(options.latestThreadWait);
}

void ResetModuleForTesting(const PluginOptions& options) {
  ModuleState& module = Module();
  // The joins come first, so these threads have ended before the fields are rewritten.
  module.bannerThreads.JoinAll();
  module.delivery.JoinAll();
  module.showOnStart = true;
  module.showOnExit = true;
  module.bannerTime = 10000;
  module.running = false;
  module.adService = nullptr;
  module.ini = IniSettings();
  module.options = options;
}

}  // namespace QUIBEX
