// What a program needs to know about its output streams.
//
// Thread safety: stateless.
#ifndef QUIBEX_PLATFORM_TERMINAL_H_
#define QUIBEX_PLATFORM_TERMINAL_H_

#include <cstdio>

namespace platform {

// True when `stream` writes to a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// The name of the device that discards what is written to it.
const char* NullDevice();

}  // namespace platform

#endif  // QUIBEX_PLATFORM_TERMINAL_H_
