// The release version of the programs, one for the whole project: the
// VERSION of the top CMakeLists.txt's project(), which also goes into the
// packages' names and the Windows version resources. (What the plug-in's
// GetDvPluginInfo reports is a fixed text of its own, not this.)
//
// Thread safety: stateless.
#ifndef QUIBEX_TOOLS_SUPPORT_VERSION_H_
#define QUIBEX_TOOLS_SUPPORT_VERSION_H_

#include <string>

namespace ToolSupport {

// "MAJOR.MINOR.PATCH".
const char* ReleaseVersion();

// The text that --version prints: "PROGRAM VERSION" and a line end.
std::string VersionText(const std::string& program);

}  // namespace ToolSupport

#endif  // QUIBEX_TOOLS_SUPPORT_VERSION_H_
