// The two functions through which the engine hands banner files to the
// plug-in. The service registers them; the zone subscribers call them on the
// engine's worker threads (the zone handler's or the file handler's), with
// the engine's locks held, so they must not call back into the service.
//
// Both are plain function pointers; nobody owns what they point to. Texts are
// zero-terminated and, like the bytes, lent for the duration of the call.
#ifndef QUIBEX_ADE_DOWNLOAD_CALLBACKS_H_
#define QUIBEX_ADE_DOWNLOAD_CALLBACKS_H_

namespace QUIBEX {

// Asked before the banner file `name` is delivered or fetched: true to go on.
using DownloadRequestCallback = bool (*)(const char* name);

// The bytes of the banner file `name` for the place `place` are there. The
// result is not used.
using DownloadCompleteCallback = bool (*)(const char* place, const char* name, void* data,
                                          unsigned int length);

// A line of fixed English text about something the engine could not do at
// once (a report lock that another process kept). Called on the thread that
// met it (the host's thread inside UnsubscribeZone, or a worker), with no
// engine lock held; it must not call back into the service.
using NoticeCallback = void (*)(const char* line);

}  // namespace QUIBEX

#endif  // QUIBEX_ADE_DOWNLOAD_CALLBACKS_H_
