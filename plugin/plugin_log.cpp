/*
 * Hands lines to the host's debugLog, after formatting in a fixed stack buffer where arguments are
 * given.
 */
#include "plugin/plugin_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/quibex_host_functions.h"

namespace QUIBEX {

void LogLine(const char* line) { debugLog(line); }

namespace {

// False when the format fails.
bool FormatInto(char (&line)[kMaxLogLine + 1], const char* format, va_list args) {
  // vsnprintf returns the length the whole text would need, so a cut line still counts as
  // formatted: 300 characters return 300, with 255 stored.
  return std::vsnprintf(line, sizeof line, format, args) >= 0;
}

}  // namespace

void LogFormatted(const char* format, ...) {
  char line[kMaxLogLine + 1];
  va_list args;
  va_start(args, format);
  const bool formatted = FormatInto(line, format, args);
  va_end(args);
  if (formatted) debugLog(line);
}

std::string FormatLine(const char* format, ...) {
  char line[kMaxLogLine + 1];
  va_list args;
  va_start(args, format);
  const bool formatted = FormatInto(line, format, args);
  va_end(args);
  return formatted ? std::string(line) : std::string();
}

}  // namespace QUIBEX
