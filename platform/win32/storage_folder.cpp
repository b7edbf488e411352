// clang-format off
#include "platform/windows_prelude.h"
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "platform/storage_folder.h"

namespace platform {

std::string DefaultStorageFolder() {
  char path[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
    return std::string();
  }
  return std::string(path) + "\\Quibex";
}

}  // namespace platform
