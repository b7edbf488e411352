#include "platform/dynamic_module.h"

#include <dlfcn.h>

namespace platform {

void* OpenModule(const std::string& path, std::string* error) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr && error != nullptr) {
    const char* text = dlerror();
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
