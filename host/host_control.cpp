#include "host/host_state.h"
#include "host/quibex_host_control.h"

namespace Wrapper {

void SetIniFolder(const char* folder) { State().answers.SetIniFolder(folder); }

void SetIniOverride(const char* section, const char* key, const char* value) {
  // Null names are dropped here, while a null value passes through because it removes the
  // override.
  if (section == nullptr || key == nullptr) return;
  try {
    State().answers.SetIniOverride(section, key, value);
  } catch (...) {  // out of memory: the override stays as it was
  }
}

bool SetLogFile(const char* path) { return State().log.SetFile(path); }

void SetLogHook(LogHook hook, void* context) { State().log.SetHook(hook, context); }

void SetGameToStart(bool to_start) { State().answers.game_to_start = to_start; }

void SetInitialPage(int page) { State().answers.initial_page = page; }

void SetBannerClicked(bool clicked) { State().answers.banner_clicked = clicked; }

void SetBannerClickedHook(ClickHook hook, void* context) {
  State().answers.SetClickHook(hook, context);
}

std::vector<std::wstring> Hyperlinks() { return State().answers.Hyperlinks(); }

std::vector<std::wstring> MemStoreKeys() { return State().store.Keys(); }

bool MemStoreGet(const std::wstring& key, std::string* bytes) {
  // The null check comes first, so a null target gives false without a lookup.
  return bytes != nullptr && State().store.Get(key, bytes);
}

void SetMemStoreHook(StoreHook hook, void* context) { State().store.SetHook(hook, context); }

// Hooks are removed before the log target changes and the store is emptied. These are separate
// calls, not one atomic step.
void Reset() {
  HostState& state = State();
  state.log.SetHook(nullptr, nullptr);
  state.log.SetFile(nullptr);
  state.store.SetHook(nullptr, nullptr);
  state.store.Clear();
  state.answers.Reset();
}

}  // namespace Wrapper
