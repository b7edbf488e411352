// The plug-in loaded at run time, the way a game host loads it: the module
// is opened by its file name and its seven entry points are looked up by
// their undecorated names.
//
// Thread safety: none; one test thread owns it.
#ifndef QUIBEX_TESTS_SYSTEM_PLUGIN_MODULE_H_
#define QUIBEX_TESTS_SYSTEM_PLUGIN_MODULE_H_

#include <string>

namespace quibex_test {

class PluginModule {
 public:
  using InfoFunction = void (*)(wchar_t*, wchar_t*);
  using VoidFunction = void (*)();
  using InitFunction = void (*)(const char*);
  using StartFunction = bool (*)(bool);
  using PlaceFunction = const char* (*)(int, bool);

  // Opens the module; loaded() tells whether it and all seven entry points
  // were found, error() why not.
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

}  // namespace quibex_test

#endif  // QUIBEX_TESTS_SYSTEM_PLUGIN_MODULE_H_
