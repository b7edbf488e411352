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
#include <vector>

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

// Whether the console answers a request whose Host header is `host` (as it
// came, with or without a port; empty when the request had none). It
// answers the address it listens on (`listen_host`), any IP literal when
// that is 0.0.0.0, and the names in `names`; without a token also
// "localhost", 127.0.0.1 and [::1]. So a web page that the operator visits
// under a name rebound to the console's address cannot read it: its Host is
// that name.
bool HostAllowed(const std::string& host, const std::string& listen_host, bool with_token,
                 const std::vector<std::string>& names);

// `text` split at commas, blanks around each part and empty parts left out.
std::vector<std::string> SplitNames(const std::string& text);

// True when `a` equals `b`; the time taken does not depend on where they
// differ.
bool SameToken(const std::string& a, const std::string& b);

// True when the Authorization header value `authorization` or the Cookie
// header value `cookies` carries `token`.
bool CarriesToken(const std::string& authorization, const std::string& cookies,
                  const std::string& token);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_ACCESS_H_
