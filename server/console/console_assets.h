// The page's script and style, built into the server from assets/ so that
// the console needs no file beside the program and nothing from elsewhere.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_ASSETS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_ASSETS_H_

#include <string>

namespace AdServer {

const std::string& ConsoleScript();
const std::string& ConsoleStyle();

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_ASSETS_H_
