// Small text helpers that the console's readers of request texts share.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_STRINGS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_STRINGS_H_

#include <string>

namespace AdServer {

// `text` with ASCII letters lowered.
std::string LowerText(std::string text);

// `text` without the characters of `blanks` at either end.
std::string TrimText(const std::string& text, const char* blanks = " \t");

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_STRINGS_H_
