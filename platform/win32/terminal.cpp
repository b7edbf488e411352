/*
 * _isatty reports a character device as any nonzero value, not just 1.
 */
#include "platform/terminal.h"

#include <io.h>

namespace platform {

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

const char* NullDevice() { return "NUL"; }

}  // namespace platform
