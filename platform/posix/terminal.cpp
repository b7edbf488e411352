#include "platform/terminal.h"

#include <unistd.h>

namespace SampleHost {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

const char* NullDevice() { return "/dev/null"; }

}  // namespace SampleHost
