// Keeps the module (shared library or DLL) that holds this code loaded until
// the process ends, whatever its host does. A thread that may outlive the
// module's shutdown (a name lookup that cannot be interrupted) pins the
// module first, so that the code it still runs is never unmapped under it.
//
// Thread safety: may be called from any thread, any number of times; the
// first successful call pins, later ones change nothing.
#ifndef QUIBEX_PLATFORM_MODULE_PIN_H_
#define QUIBEX_PLATFORM_MODULE_PIN_H_

namespace platform {

// True when the module is pinned afterwards (also when linked into the
// program itself, which is never unloaded).
bool PinThisModule();

}  // namespace platform

#endif  // QUIBEX_PLATFORM_MODULE_PIN_H_
