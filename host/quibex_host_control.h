// The host module's own interface for the program that loads it (a sample
// host, a test): where INI files are found, where the log goes, what the
// host's answers to the plug-in are, and what the plug-in handed over.
//
// Thread safety: every function may be called from any thread at any time.
// Hooks are called without any lock of the host module held, on the thread
// that made the host call (for the memory store and the download log lines:
// the plug-in's delivery thread, which holds no lock of the plug-in; for the
// other log lines: the host's thread), so a hook copies what it needs and
// returns. One that waits for the loading program's own thread holds up the
// banners after it; UninitQuibex waits for it at most 1000 ms.
#ifndef QUIBEX_HOST_QUIBEX_HOST_CONTROL_H_
#define QUIBEX_HOST_QUIBEX_HOST_CONTROL_H_

#include <string>
#include <vector>

// The host module exports these names; everyone else imports them.
#ifndef QUIBEX_WRAPPER_API
#if defined(_WIN32)
#if defined(QUIBEX_BUILDING_WRAPPER)
#define QUIBEX_WRAPPER_API __declspec(dllexport)
#else
#define QUIBEX_WRAPPER_API __declspec(dllimport)
#endif
#else
#define QUIBEX_WRAPPER_API __attribute__((visibility("default")))
#endif
#endif

namespace Wrapper {

// Folder in which INIFile looks up relative names; empty (the default) means
// the working folder. Absolute names are used as they are.
QUIBEX_WRAPPER_API void SetIniFolder(const char* folder);

// A value that INIFile::get answers for `key` of `section` in every INI
// file, whatever the file holds and whether or not there is one; names are
// compared without regard to ASCII case, as the reader compares them. A null
// `value` removes the override. So a loading program sets one value without
// writing, or copying, a file.
QUIBEX_WRAPPER_API void SetIniOverride(const char* section, const char* key, const char* value);

// Log target: a file that each line is appended to, or standard error (the
// default) for null or an empty path. False when the file cannot be opened;
// the log then stays where it was.
QUIBEX_WRAPPER_API bool SetLogFile(const char* path);

// Called with each log line after it was written; null removes the hook.
using LogHook = void (*)(void* context, const char* line);
QUIBEX_WRAPPER_API void SetLogHook(LogHook hook, void* context);

// Answers of is_game_to_start (default true), get_initial_page (default 0)
// and banner_clicked (default false).
QUIBEX_WRAPPER_API void SetGameToStart(bool to_start);
QUIBEX_WRAPPER_API void SetInitialPage(int page);
QUIBEX_WRAPPER_API void SetBannerClicked(bool clicked);

// When set, banner_clicked answers what the hook returns instead; null
// removes it.
using ClickHook = bool (*)(void* context);
QUIBEX_WRAPPER_API void SetBannerClickedHook(ClickHook hook, void* context);

// Every link given to handle_hyperlink so far, oldest first.
QUIBEX_WRAPPER_API std::vector<std::wstring> Hyperlinks();

// The memory store: the keys in ascending order, and a copy of one entry's
// bytes (false, and `bytes` untouched, for a key not stored).
QUIBEX_WRAPPER_API std::vector<std::wstring> MemStoreKeys();
QUIBEX_WRAPPER_API bool MemStoreGet(const std::wstring& key, std::string* bytes);

// Called after each entry was stored, with its key and size; null removes it.
using StoreHook = void (*)(void* context, const wchar_t* key, unsigned int length);
QUIBEX_WRAPPER_API void SetMemStoreHook(StoreHook hook, void* context);

// Back to the state at load: no hooks, default answers, standard error, the
// working folder, no INI override, an empty memory store and no links.
QUIBEX_WRAPPER_API void Reset();

}  // namespace Wrapper

#endif  // QUIBEX_HOST_QUIBEX_HOST_CONTROL_H_
