// Where the console listens and who may read it.
//
// The console listens on a loopback address (127.0.0.0/8) unless told
// otherwise; any other address, 0.0.0.0 included, needs an access token.
// With a token, every request but the login form, the logout and the page's
// script and style must carry it as "Authorization: Bearer TOKEN", or carry
// the session cookie that a successful POST /login sets (console_sessions.h),
// so that a browser signs in once without the token stored in it.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_ACCESS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_ACCESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace AdServer {

// The name of the cookie that carries the session.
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

// The shortest token taken: guessing one takes longer than anyone tries.
constexpr std::size_t kMinTokenLength = 32;

// Reads the token from the first line of `path` (a line end and surrounding
// blanks left out). False, with `*error`, when the file cannot be read, is
// not a regular file or grants anything to others (mode & 0007; the group
// may read it), or the token is shorter than kMinTokenLength or holds a
// character other than letters, digits and - . _ ~ + / = (it travels in a
// header as it is).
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

// The token of an Authorization header value "Bearer TOKEN" (the scheme in
// any case); empty for any other value.
std::string BearerToken(const std::string& authorization);

// The value of the cookie `name` in a Cookie header value (name=value pairs
// split by ';'); empty when it is not there.
std::string CookieValue(const std::string& cookies, const std::string& name);

// True when the Origin header value `origin`, or else the Referer value
// `referer`, names this console as `host` (the request's Host) over http or
// https; false when both are empty. A form posted from another site carries
// that site's origin.
bool SameOrigin(const std::string& origin, const std::string& referer, const std::string& host);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_ACCESS_H_
