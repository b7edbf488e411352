// POSIX backend of platform/module_pin.h: the dynamic loader's no-delete
// flag, set on the object that holds this function.
#include "platform/module_pin.h"

#include <dlfcn.h>

#include <atomic>

namespace platform {

bool PinThisModule() {
  static std::atomic<bool> pinned{false};
  if (pinned) return true;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&PinThisModule), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  // RTLD_NOLOAD finds the object already loaded; RTLD_NODELETE keeps it
  // loaded after every dlclose. The reference taken here is never dropped.
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (self == nullptr) {
    // The program itself (not a shared object) is not unloaded anyway.
    pinned = dlopen(nullptr, RTLD_NOW) != nullptr;
    return pinned;
  }
  pinned = true;
  return true;
}

}  // namespace platform
