#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): never written
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace platform
