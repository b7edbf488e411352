/*
 * Opens a module and looks up its entry points by name, filling one public function pointer for
 * each.
 */
#include "tools/sample_host/plugin_module.h"

#include "platform/dynamic_module.h"

namespace SampleHost {

template <typename F>
void PluginModule::Find(F* function, const char* name) {
  void* address = platform::ModuleFunction(module_, name);
  // The search goes on after a miss, so error_ ends up naming each missing export, separated by
  // commas.
  if (address == nullptr) {
    loaded_ = false;
    error_ += std::string(error_.empty() ? "" : ", ") + "missing export " + name;
  }
  *function = reinterpret_cast<F>(address);
}

PluginModule::PluginModule(const std::string& path) {
  module_ = platform::OpenModule(path, &error_);
  if (module_ == nullptr) {
    if (error_.empty()) error_ = "cannot load " + path;
    return;
  }
  // Set before the lookups because Find can only clear it; set afterwards, it would hide a missing
  // export.
  loaded_ = true;
  Find(&GetDvPluginInfo, "GetDvPluginInfo");
  Find(&InitDvPlugin, "InitDvPlugin");
  Find(&CleanupDvPlugin, "CleanupDvPlugin");
  Find(&InitQuibex, "InitQuibex");
  Find(&StartQuibex, "StartQuibex");
  Find(&BannerPlaceId, "BannerPlaceId");
  Find(&UninitQuibex, "UninitQuibex");
}

PluginModule::~PluginModule() { platform::CloseModule(module_); }

}  // namespace SampleHost
