// Apart from the other file functions, so that a module that opens files
// only (the host module) takes in no other object of the platform layer.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/win32/wide_text.h"

namespace platform {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  std::wstring wide;
  std::wstring wide_mode;
  if (!Widen(path, &wide) || wide.empty() || !Widen(mode != nullptr ? mode : "", &wide_mode))
    return nullptr;
  return _wfopen(wide.c_str(), wide_mode.c_str());
}

}  // namespace platform
