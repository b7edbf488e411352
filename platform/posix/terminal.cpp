/*
 * Asks isatty about the descriptor behind the stream, obtained with fileno.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace platform {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

const char* NullDevice() { return "/dev/null"; }

}  // namespace platform
