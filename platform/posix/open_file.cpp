// Apart from the other file functions, so that a module that opens files
// only (the host module) takes in no other object of the platform layer.
#include <cstdio>
#include <string>

#include "platform/files.h"

namespace platform {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace platform
