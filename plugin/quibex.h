/* quibex.h: the Quibex ad client plug-in's interface, for hosts written in C
 * or C++. Self-contained: it needs no other header of the project.
 *
 * The plug-in (quibex.dll, libquibex.so) exports exactly these seven
 * functions with C linkage and undecorated names, in the platform's default
 * C calling convention: __cdecl on 32-bit Windows, in which the caller
 * removes the arguments (no leading underscore, no @ suffix in the export
 * names); the one calling convention of 64-bit Windows; the System V AMD64
 * one on Linux. A host links the import library made from quibex.def or
 * looks the names up at run time (the pointer types below).
 *
 * The host calls them from one thread, one at a time: GetDvPluginInfo (at any
 * time), InitDvPlugin, InitQuibex once, then StartQuibex before and after each
 * game, BannerPlaceId whenever it needs a place's key, and at the end
 * UninitQuibex and CleanupDvPlugin. None of them throws or reports an error
 * code.
 */
#ifndef QUIBEX_H_
#define QUIBEX_H_

#include <stddef.h> /* wchar_t in C */
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The version of this package (every program's --version). */
#define QUIBEX_VERSION "1.0.0"

/* What GetDvPluginInfo writes: the plug-in's own name and interface version,
 * which stay the same from one release to the next. */
#define QUIBEX_PLUGIN_NAME L"QuiBex"
#define QUIBEX_PLUGIN_INTERFACE_VERSION L"1.0.0.0"

#if defined(_WIN32)
#define QUIBEX_CALL __cdecl
#else
#define QUIBEX_CALL
#endif

/* The plug-in defines QUIBEX_API itself to export the names. */
#ifndef QUIBEX_API
#if defined(_WIN32)
#define QUIBEX_API __declspec(dllimport)
#else
#define QUIBEX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes L"QuiBex" into `name` (room for at least 7 wide characters) and
 * L"1.0.0.0" into `version` (at least 8). */
QUIBEX_API void QUIBEX_CALL GetDvPluginInfo(wchar_t* name, wchar_t* version);

/* Reads the settings from "quibex.ini" through the host module's INIFile,
 * again at each call. */
QUIBEX_API void QUIBEX_CALL InitDvPlugin(void);

/* Does nothing. */
QUIBEX_API void QUIBEX_CALL CleanupDvPlugin(void);

/* Starts the ad client and subscribes the main zone; returns at once, before
 * any banner has arrived. `clientData` is an opaque text of the host's, sent
 * with the display reports (null counts as empty). Without a pass phrase it
 * logs the failure and stays idle. */
QUIBEX_API void QUIBEX_CALL InitQuibex(const char* clientData);

/* Starts one banner showing, if the setting that `before` selects ("onstart"
 * for true, "onexit" for false) allows it and the client runs; true if it
 * was started, also when no banner has arrived yet. Whether the showing
 * counts as before or after the game, and so which place it samples, comes
 * from the host's is_game_to_start(), not from `before`. */
QUIBEX_API bool QUIBEX_CALL StartQuibex(bool before);

/* The place id under which the banner of `page` is in the host's memory
 * store: "DUNVIK_MAINZONE_PAIDGAME_BEFORE" or "..._AFTER" for pages 0 and 7,
 * "DUNVIK_MAINZONE_FREEGAME_BEFORE" or "..._AFTER" for the others. A constant
 * text, valid while the module is loaded. */
QUIBEX_API const char* QUIBEX_CALL BannerPlaceId(int page, bool before);

/* Stops the showings (waiting at most 1000 ms for the latest), reports the
 * displays, pauses 500 ms and stops the client. Does nothing when idle. */
QUIBEX_API void QUIBEX_CALL UninitQuibex(void);

/* The same functions as pointers, for a host that looks them up at run time
 * (GetProcAddress, dlsym). */
typedef void(QUIBEX_CALL* QuibexGetDvPluginInfoFunction)(wchar_t* name, wchar_t* version);
typedef void(QUIBEX_CALL* QuibexVoidFunction)(void);
typedef void(QUIBEX_CALL* QuibexInitQuibexFunction)(const char* clientData);
typedef bool(QUIBEX_CALL* QuibexStartQuibexFunction)(bool before);
typedef const char*(QUIBEX_CALL* QuibexBannerPlaceIdFunction)(int page, bool before);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUIBEX_H_ */
