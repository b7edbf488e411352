// The plug-in's whole interface to the host: the seven functions that
// plugin/quibex.h declares for hosts, here exported. Nothing else is exported
// (a version script on Linux, an export list on Windows). The plug-in
// compiles its definitions against that header, so the header that hosts get
// is the one that the exports follow.
//
// Thread safety: the host calls them from one thread, one at a time;
// BannerPlaceId may be called at any time. None throws or blocks for long:
// UninitQuibex blocks for its bounded wait, the pause before release and the
// stop of the engine. When UninitQuibex returns, no banner thread calls the
// service or the host again; one still inside a host call ends by itself
// later.
#ifndef QUIBEX_PLUGIN_ENTRY_POINTS_H_
#define QUIBEX_PLUGIN_ENTRY_POINTS_H_

#include "platform/export.h"

#define QUIBEX_API QUIBEX_PLUGIN_EXPORT
#include "plugin/quibex.h"

#endif  // QUIBEX_PLUGIN_ENTRY_POINTS_H_
