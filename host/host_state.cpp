#include "host/host_state.h"

#include "platform/files.h"

namespace Wrapper {

HostState& State() {
  // Initialised once even when several threads race for the first call, and destroyed at normal
  // process exit, which closes the log file.
  static HostState state;
  return state;
}

HostLog::~HostLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool HostLog::SetFile(const char* path) {
  std::FILE* opened = nullptr;
  if (path != nullptr && path[0] != '\0') {
    opened = platform::OpenFile(path, "a");
    if (opened == nullptr) return false;
  }
  std::FILE* old;
  {
    platform::MutexLock lock(&mu_);
    old = file_;
    file_ = opened;
  }
  if (old != nullptr) std::fclose(old);
  return true;
}

// A Write that copied the old pair just before this call may still run the old hook afterwards, so
// the old context must stay valid a little longer.
void HostLog::SetHook(LogHook hook, void* context) {
  platform::MutexLock lock(&mu_);
  hook_ = hook;
  hook_context_ = context;
}

void HostLog::Write(const char* text) {
  if (text == nullptr) text = "";
  LogHook hook;
  void* context;
  {
    // One lock around the whole line, so that lines of several threads never
    // interleave.
    platform::MutexLock lock(&mu_);
    std::FILE* out = file_ != nullptr ? file_ : stderr;
    std::fputs(text, out);
    std::fputc('\n', out);
    // Flushed per line, so that a line does not stay in the stdio buffer if the process ends
    // abruptly.
    std::fflush(out);
    hook = hook_;
    context = hook_context_;
  }
  if (hook != nullptr) hook(context, text);
}

void MemoryStore::Add(const wchar_t* key, const void* data, unsigned int length) {
  if (key == nullptr || (data == nullptr && length != 0)) return;
  // Copy before taking the lock: the caller's bytes are lent for this call.
  std::string bytes(static_cast<const char*>(data), length);
  std::wstring name(key);
  StoreHook hook;
  void* context;
  {
    platform::MutexLock lock(&mu_);
    // A second Add under the same key replaces the bytes, so Keys lists that name once.
    entries_[name] = std::move(bytes);
    hook = hook_;
    context = hook_context_;
  }
  // The hook gets this call's own copy of the name, which stays valid even if another thread
  // clears the store meanwhile.
  if (hook != nullptr) hook(context, name.c_str(), length);
}

// A snapshot in the map's sorted order. A listed key may be gone before Get asks for it; Get then
// returns false and leaves its output alone.
std::vector<std::wstring> MemoryStore::Keys() {
  platform::MutexLock lock(&mu_);
  std::vector<std::wstring> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

bool MemoryStore::Get(const std::wstring& key, std::string* bytes) {
  platform::MutexLock lock(&mu_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  *bytes = it->second;
  return true;
}

void MemoryStore::SetHook(StoreHook hook, void* context) {
  platform::MutexLock lock(&mu_);
  hook_ = hook;
  hook_context_ = context;
}

void MemoryStore::Clear() {
  platform::MutexLock lock(&mu_);
  entries_.clear();
}

void HostAnswers::SetIniFolder(const char* folder) {
  platform::MutexLock lock(&mu_);
  ini_folder_ = folder != nullptr ? folder : "";
}

std::string HostAnswers::IniFolder() {
  platform::MutexLock lock(&mu_);
  return ini_folder_;
}

void HostAnswers::SetIniOverride(const std::string& section, const std::string& key,
                                 const char* value) {
  auto name = FoldIniName(section, key);
  platform::MutexLock lock(&mu_);
  if (value == nullptr) {
    ini_overrides_.erase(name);
  } else {
    // An empty string is stored as an override with an empty value; it does not remove one.
    ini_overrides_[std::move(name)] = value;
  }
}

bool HostAnswers::IniOverride(const std::string& section, const std::string& key,
                              std::string* value) {
  const auto name = FoldIniName(section, key);
  platform::MutexLock lock(&mu_);
  const auto it = ini_overrides_.find(name);
  if (it == ini_overrides_.end()) return false;
  *value = it->second;
  return true;
}

void HostAnswers::SetClickHook(ClickHook hook, void* context) {
  platform::MutexLock lock(&mu_);
  click_hook_ = hook;
  click_context_ = context;
}

// An installed hook decides alone; banner_clicked counts only when there is none.
bool HostAnswers::Clicked() {
  ClickHook hook;
  void* context;
  {
    platform::MutexLock lock(&mu_);
    hook = click_hook_;
    context = click_context_;
  }
  if (hook != nullptr) return hook(context);
  return banner_clicked.load();
}

void HostAnswers::AddHyperlink(const wchar_t* link) {
  std::wstring text(link != nullptr ? link : L"");
  platform::MutexLock lock(&mu_);
  hyperlinks_.push_back(std::move(text));
}

std::vector<std::wstring> HostAnswers::Hyperlinks() {
  platform::MutexLock lock(&mu_);
  return hyperlinks_;
}

// The atomics are set outside the lock, so a concurrent reader may see some answers reset and
// others not yet.
void HostAnswers::Reset() {
  game_to_start = true;
  initial_page = 0;
  banner_clicked = false;
  platform::MutexLock lock(&mu_);
  ini_folder_.clear();
  ini_overrides_.clear();
  click_hook_ = nullptr;
  click_context_ = nullptr;
  hyperlinks_.clear();
}

}  // namespace Wrapper
