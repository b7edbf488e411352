// The process environment, read as UTF-8 text on every platform.
//
// Thread safety: any thread, as long as nobody changes the environment
// meanwhile (this system never does).
#ifndef QUIBEX_PLATFORM_ENVIRONMENT_H_
#define QUIBEX_PLATFORM_ENVIRONMENT_H_

#include <string>

namespace platform {

// The variable's value; empty when it is unset (or, on Windows, cannot be
// read). POSIX: the bytes as they are; Windows: the wide value as UTF-8, so
// that a folder outside the ANSI code page survives.
std::string EnvironmentVariable(const char* name);

}  // namespace platform

#endif  // QUIBEX_PLATFORM_ENVIRONMENT_H_
