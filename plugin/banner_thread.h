// One banner showing, and the two callbacks through which the engine hands
// banner files to the host.
//
// Thread safety: BannerThread runs on a thread of its own; the callbacks run
// on the engine's worker threads, possibly with engine locks held, and make
// no host call themselves: they queue their host calls for the module's
// delivery thread (plugin/download_delivery.h).
#ifndef QUIBEX_PLUGIN_BANNER_THREAD_H_
#define QUIBEX_PLUGIN_BANNER_THREAD_H_

namespace QUIBEX {

// One showing: samples the place of the current page into the showing's
// service once per step for the module's banner time (read at every step),
// ends early at a click or when the showing is stopped, and sends
// L"com:banner_click" when the time ran out unclicked. `showing` is the
// showing's record (a QUIBEX::Showing); once it is stopped, the thread calls
// neither the host nor the service again. Returns 0.
int BannerThread(void* showing);

// Queues the log lines of the request; false, with the error line, for a
// null or empty name.
bool OnDownloadRequest(const char* name);

// Queues the log line and a copy of the bytes for the host's memory store
// under the place id (cut to 255 characters); waits while the delivery
// queue is full. Bad arguments are logged and store nothing. Always true.
bool OnDownloadComplete(const char* place, const char* name, void* data, unsigned int length);

// A notice of the engine: logged at once on the host's thread, queued for
// the delivery thread on any other.
void OnEngineNotice(const char* line);

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_BANNER_THREAD_H_
