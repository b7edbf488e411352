#include "platform/dynamic_module.h"

#include <dlfcn.h>

namespace platform {

void* OpenModule(const std::string& path, std::string* error) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr && error != nullptr) {
    // glibc keeps the error text per thread, right after the failed call.
    const char* text = dlerror();  // NOLINT(concurrency-mt-unsafe)
    *error = text != nullptr ? text : "dlopen failed";
  }
  return module;
}

void* ModuleFunction(void* module, const char* name) {
  return module != nullptr ? dlsym(module, name) : nullptr;
}

void CloseModule(void* module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace platform
