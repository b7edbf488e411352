// The host-function table: the nine functions that the host module exports
// and the plug-in imports, with C++ linkage and exactly these signatures, so
// that any host module that exports them (built with the same toolchain and
// runtime, since std::string crosses the boundary) can stand in for ours.
//
// INIFile is constructed in the caller's storage, so this header fixes its
// layout for every module: one opaque pointer and nothing else.
// Self-contained (it needs no other header of the project), so that it ships
// as it is, for integrators who write a host module of their own.
//
// Thread safety: every function may be called from any thread at any time,
// also from several at once. None throws. The README (host/README.md in the
// sources) says what a host module must guarantee to the plug-in.
#ifndef QUIBEX_HOST_QUIBEX_HOST_FUNCTIONS_H_
#define QUIBEX_HOST_QUIBEX_HOST_FUNCTIONS_H_

#include <string>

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

// A reader of one INI file. A relative name is looked up in the folder that
// the loading program set (Wrapper::SetIniFolder), by default the working
// folder. The file is read once, at construction; a file that cannot be read
// behaves as an empty one.
class QUIBEX_WRAPPER_API INIFile {
 public:
  explicit INIFile(const char* path);
  ~INIFile();
  INIFile(const INIFile&) = delete;
  INIFile& operator=(const INIFile&) = delete;

  // The value of `key` in `section` (names compared without regard to ASCII
  // case), with surrounding blanks removed; empty when either is missing.
  std::string get(const char* section, const char* key) const;

 private:
  void* reader_;  // the host module's parsed file; may be null
};

// Writes one line of log text (a line end is added). The text lives only for
// the call.
QUIBEX_WRAPPER_API void debugLog(const char* text);

// True when a game is about to start, false when one has ended.
QUIBEX_WRAPPER_API bool is_game_to_start();

// The host's page number.
QUIBEX_WRAPPER_API int get_initial_page();

// True once the user has clicked the banner of the current showing.
QUIBEX_WRAPPER_API bool banner_clicked();

// A command for the host, such as L"com:banner_click".
QUIBEX_WRAPPER_API void handle_hyperlink(const wchar_t* link);

// Keeps a copy of `length` bytes at `data` under `key`, replacing what the key
// held. The bytes are copied during the call: the caller releases them after.
QUIBEX_WRAPPER_API void add_to_mem_store(const wchar_t* key, void* data, unsigned int length);

#endif  // QUIBEX_HOST_QUIBEX_HOST_FUNCTIONS_H_
