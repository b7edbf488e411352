// The release version of the programs, one for the whole project: the
// VERSION of the top CMakeLists.txt's project(), which also goes into the
// packages' names and the Windows version resources. (What the plug-in's
// GetDvPluginInfo reports is a fixed text of its own, not this.)
//
// Thread safety: stateless.
#ifndef QUIBEX_CLI_VERSION_H_
#define QUIBEX_CLI_VERSION_H_

#include <string>

namespace Cli {

// "MAJOR.MINOR.PATCH".
const char* ReleaseVersion();

// The text that --version prints: "PROGRAM VERSION" and a line end.
std::string VersionText(const std::string& program);

}  // namespace Cli

#endif  // QUIBEX_CLI_VERSION_H_
