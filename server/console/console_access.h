// Where the console listens and who may read it.
//
// The console listens on a loopback address (127.0.0.0/8) unless told
// otherwise; any other address, 0.0.0.0 included, needs an access token.
// With a token, every request but the login form and the page's script and
// style must carry it: as "Authorization: Bearer TOKEN", or in the cookie
// that a successful POST /login sets (HttpOnly, SameSite=Strict), so that a
// browser can sign in once.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_ACCESS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_ACCESS_H_

#include <cstdint>
#include <string>

namespace AdServer {

// The name of the cookie that carries the token.
constexpr char kConsoleCookie[] = "quibex_console";

struct ListenAddress {
  std::string host;  // dotted IPv4 address
  int port = 0;      // 0: any free port
};

// Reads "ADDR:PORT" (ADDR a dotted IPv4 address or "localhost"; PORT 0 to
// 65535). False, with `*error`, otherwise.
bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error);

// True for an address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& host);

// Reads the token from the first line of `path` (a line end and surrounding
// blanks left out). False, with `*error`, when the file cannot be read or
// the token is empty or holds a character other than letters, digits and
// - . _ ~ + / = (it travels in a header and a cookie as it is).
bool ReadAccessToken(const std::string& path, std::string* token, std::string* error);

// True when `a` equals `b`; the time taken does not depend on where they
// differ.
bool SameToken(const std::string& a, const std::string& b);

// True when the Authorization header value `authorization` or the Cookie
// header value `cookies` carries `token`.
bool CarriesToken(const std::string& authorization, const std::string& cookies,
                  const std::string& token);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_ACCESS_H_
