// The plug-in's log: fixed English lines through the host's debugLog.
//
// Thread safety: any thread (debugLog accepts calls from several at once).
#ifndef QUIBEX_PLUGIN_PLUGIN_LOG_H_
#define QUIBEX_PLUGIN_PLUGIN_LOG_H_

#include <string>

namespace QUIBEX {

// The longest line handed to the host; longer ones are cut.
constexpr int kMaxLogLine = 255;

void LogLine(const char* line);

// Formats into a line of at most kMaxLogLine characters. Texts from outside
// (names, place ids) are passed only as arguments, never as the format.
void LogFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The line LogFormatted would log, for a caller that logs it later; empty
// when the format fails.
std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_PLUGIN_LOG_H_
