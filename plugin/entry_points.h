// The plug-in's whole interface to the host: seven functions with C linkage,
// undecorated, in the platform's default C calling convention. Nothing else
// is exported (a version script on Linux, an export list on Windows).
//
// Thread safety: the host calls them from one thread, one at a time;
// BannerPlaceId may be called at any time. None throws or blocks for long:
// UninitQuibex blocks for its bounded wait, the pause before release and the
// stop of the engine.
#ifndef QUIBEX_PLUGIN_ENTRY_POINTS_H_
#define QUIBEX_PLUGIN_ENTRY_POINTS_H_

#include "platform/export.h"

extern "C" {

// Writes L"QuiBex" into `name` (at least 7 wide characters) and L"1.0.0.0"
// into `version` (at least 8).
QUIBEX_PLUGIN_EXPORT void GetDvPluginInfo(wchar_t* name, wchar_t* version);
// Reads "quibex.ini" again: "onstart", "onexit", "bannertime", "server",
// "passphrase" of section "quibex".
QUIBEX_PLUGIN_EXPORT void InitDvPlugin();
// Does nothing.
QUIBEX_PLUGIN_EXPORT void CleanupDvPlugin();
// Starts the ad client service and subscribes the main zone. Without a pass
// phrase, or when the service cannot start, logs the failure and stays idle.
// Does nothing while running. Null `clientData` counts as empty.
QUIBEX_PLUGIN_EXPORT void InitQuibex(const char* clientData);
// Starts one banner showing if the setting for `before` allows it and the
// service runs. True if a thread was started.
QUIBEX_PLUGIN_EXPORT bool StartQuibex(bool before);
// The place id of a page's banner; a constant text.
QUIBEX_PLUGIN_EXPORT const char* BannerPlaceId(int page, bool before);
// Stops the showings, waits at most 1000 ms for the latest, unsubscribes the
// main zone, pauses 500 ms, releases the service. When it returns, no banner
// thread calls the service or the host again; one still inside a host call
// ends by itself later. Does nothing when idle.
QUIBEX_PLUGIN_EXPORT void UninitQuibex();

}  // extern "C"

#endif  // QUIBEX_PLUGIN_ENTRY_POINTS_H_
