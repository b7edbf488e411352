#include "cli/version.h"

namespace Cli {

// QUIBEX_VERSION is defined for this file alone, so that a new version
// recompiles nothing else.
const char* ReleaseVersion() { return QUIBEX_VERSION; }

std::string VersionText(const std::string& program) {
  return program + " " + ReleaseVersion() + "\n";
}

}  // namespace Cli
