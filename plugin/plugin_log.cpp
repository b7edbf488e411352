#include "plugin/plugin_log.h"

#include <cstdarg>
#include <cstdio>

#include "host/quibex_host_functions.h"

namespace QUIBEX {

void LogLine(const char* line) { debugLog(line); }

void LogFormatted(const char* format, ...) {
  char line[kMaxLogLine + 1];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (written < 0) return;
  debugLog(line);
}

}  // namespace QUIBEX
