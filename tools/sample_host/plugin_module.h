// The plug-in loaded at run time, as a game host loads it: the module is
// opened by its file name (the host module that it imports from is already
// loaded, since this program links it) and its seven entry points are looked
// up by their undecorated names, with the pointer types of quibex.h, the
// header that hosts get.
//
// Thread safety: none; the host's thread owns it and makes every call.
// Ownership: owns the module handle; the destructor unloads the module, so
// UninitQuibex must have returned before.
#ifndef QUIBEX_TOOLS_SAMPLE_HOST_PLUGIN_MODULE_H_
#define QUIBEX_TOOLS_SAMPLE_HOST_PLUGIN_MODULE_H_

#include <string>

#include "quibex.h"

namespace SampleHost {

class PluginModule {
 public:
  using InfoFunction = QuibexGetDvPluginInfoFunction;
  using VoidFunction = QuibexVoidFunction;
  using InitFunction = QuibexInitQuibexFunction;
  using StartFunction = QuibexStartQuibexFunction;
  using PlaceFunction = QuibexBannerPlaceIdFunction;

  // Opens the module. loaded() is false, and error() says why, when the
  // module or any of the seven entry points is missing.
  explicit PluginModule(const std::string& path);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  bool loaded() const { return loaded_; }
  const std::string& error() const { return error_; }

  InfoFunction GetDvPluginInfo = nullptr;
  VoidFunction InitDvPlugin = nullptr;
  VoidFunction CleanupDvPlugin = nullptr;
  InitFunction InitQuibex = nullptr;
  StartFunction StartQuibex = nullptr;
  PlaceFunction BannerPlaceId = nullptr;
  VoidFunction UninitQuibex = nullptr;

 private:
  template <typename F>
  void Find(F* function, const char* name);

  void* module_ = nullptr;
  bool loaded_ = false;
  std::string error_;
};

}  // namespace SampleHost

#endif  // QUIBEX_TOOLS_SAMPLE_HOST_PLUGIN_MODULE_H_
