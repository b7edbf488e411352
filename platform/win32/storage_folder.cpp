// clang-format off
#include "platform/windows_prelude.h"
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "platform/storage_folder.h"

#include "platform/win32/wide_text.h"

namespace platform {

// The wide form, as UTF-8: a folder outside the ANSI code page survives.
std::string DefaultStorageFolder() {
  wchar_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
    return std::string();
  }
  const std::string folder = Narrow(path);
  return folder.empty() ? std::string() : folder + "\\Quibex";
}

}  // namespace platform
