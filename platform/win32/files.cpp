// clang-format off
#include "platform/windows_prelude.h"
#include <windows.h>
// clang-format on

#include "platform/files.h"

namespace platform {

const char kPathSeparator[] = "\\";

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  // Unlike rename(), MoveFileEx replaces an existing target.
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

}  // namespace platform
