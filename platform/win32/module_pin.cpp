// Win32 backend of platform/module_pin.h: a pinned reference to the DLL (or
// program) that holds this function.
#include "platform/windows_prelude.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>

#include "platform/module_pin.h"

namespace platform {

bool PinThisModule() {
  static std::atomic<bool> pinned{false};
  if (pinned) return true;
  HMODULE module = nullptr;
  // A pinned module stays loaded until the process ends, whatever
  // FreeLibrary calls follow.
  pinned =
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(&PinThisModule), &module) != 0;
  return pinned;
}

}  // namespace platform
