/*
 * Answers two platform questions for POSIX through isatty and a fixed path.
 */
#include "tools/host/terminal.h"

#include <unistd.h>

namespace HostTool {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

const char* NullDevice() { return "/dev/null"; }

}  // namespace HostTool
