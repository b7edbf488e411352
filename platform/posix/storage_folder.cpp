#include "platform/storage_folder.h"

#include <cstdlib>

namespace platform {

// The system never changes the environment after start-up; only a program
// that calls setenv could race with these reads.
std::string DefaultStorageFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");  // NOLINT(concurrency-mt-unsafe)
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/Quibex";
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  if (home == nullptr || home[0] == '\0') return std::string();
  return std::string(home) + "/.local/share/Quibex";
}

}  // namespace platform
