// The host module's state behind both of its interfaces: the log, the memory
// store, the answers to the plug-in and the loading program's hooks.
//
// Thread safety: every member function may be called from any thread. Hooks
// are copied out under the lock and called after it is released.
#ifndef QUIBEX_HOST_HOST_STATE_H_
#define QUIBEX_HOST_HOST_STATE_H_

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/ini_reader.h"
#include "host/quibex_host_control.h"
#include "platform/mutex.h"

namespace Wrapper {

// One line per Write, to standard error or to a file opened for appending.
// Owns the file.
class HostLog {
 public:
  HostLog() = default;
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // Null or empty: back to standard error. False if the file cannot be opened.
  bool SetFile(const char* path);
  void SetHook(LogHook hook, void* context);
  // Writes `text` (null counts as empty) and a line end, then calls the hook.
  void Write(const char* text);

 private:
  platform::Mutex mu_;
  std::FILE* file_ GUARDED_BY(mu_) = nullptr;  // null: standard error
  LogHook hook_ GUARDED_BY(mu_) = nullptr;
  void* hook_context_ GUARDED_BY(mu_) = nullptr;
};

// Copies of byte blocks under wide keys.
class MemoryStore {
 public:
  // Copies `length` bytes; a null key, or null data with a non-zero length,
  // stores nothing. Calls the hook after storing.
  void Add(const wchar_t* key, const void* data, unsigned int length);
  std::vector<std::wstring> Keys();
  bool Get(const std::wstring& key, std::string* bytes);
  void SetHook(StoreHook hook, void* context);
  void Clear();

 private:
  platform::Mutex mu_;
  std::map<std::wstring, std::string> entries_ GUARDED_BY(mu_);
  StoreHook hook_ GUARDED_BY(mu_) = nullptr;
  void* hook_context_ GUARDED_BY(mu_) = nullptr;
};

// What the plug-in is told and what it told the host.
class HostAnswers {
 public:
  void SetIniFolder(const char* folder);
  std::string IniFolder();
  // Null `value` removes the override.
  void SetIniOverride(const std::string& section, const std::string& key, const char* value);
  // True and the value if one is set for the pair.
  bool IniOverride(const std::string& section, const std::string& key, std::string* value);

  std::atomic<bool> game_to_start{true};
  std::atomic<int> initial_page{0};
  std::atomic<bool> banner_clicked{false};

  void SetClickHook(ClickHook hook, void* context);
  bool Clicked();

  void AddHyperlink(const wchar_t* link);
  std::vector<std::wstring> Hyperlinks();

  void Reset();

 private:
  platform::Mutex mu_;
  std::string ini_folder_ GUARDED_BY(mu_);
  std::map<IniName, std::string> ini_overrides_ GUARDED_BY(mu_);  // by FoldIniName
  ClickHook click_hook_ GUARDED_BY(mu_) = nullptr;
  void* click_context_ GUARDED_BY(mu_) = nullptr;
  std::vector<std::wstring> hyperlinks_ GUARDED_BY(mu_);
};

struct HostState {
  HostLog log;
  MemoryStore store;
  HostAnswers answers;
};

// The module's one state, made on first use.
HostState& State();

}  // namespace Wrapper

#endif  // QUIBEX_HOST_HOST_STATE_H_
