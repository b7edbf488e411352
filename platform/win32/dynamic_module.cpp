// clang-format off
#include "platform/windows_prelude.h"
#include <windows.h>
// clang-format on

#include "platform/dynamic_module.h"

namespace platform {

void* OpenModule(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr && error != nullptr) {
    *error = "LoadLibrary failed, error " + std::to_string(GetLastError());
  }
  return reinterpret_cast<void*>(module);
}

void* ModuleFunction(void* module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace platform
