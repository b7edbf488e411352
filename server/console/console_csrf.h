// What guards the console's changes: a form token tied to the sign-in
// session, the session's tag for the change log, and the same-origin check
// of a posted form.
//
// A form token is the HMAC-SHA256 of the session id under a key drawn from
// the system's random source when the guard is made, so it is good for one
// session of this process only, cannot be made without the key, and tells
// nothing of the session id. Every form the console draws carries it in a
// hidden field; a change is made only when the field holds the token of the
// session of the request's cookie.
//
// Thread safety: a guard is immutable once made; any thread may use it.
// The free functions are pure.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_CSRF_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_CSRF_H_

#include <string>

namespace AdServer {

// The name of the hidden form field that carries the token.
constexpr char kCsrfField[] = "csrf";

class CsrfGuard {
 public:
  // Draws the key; ready() is false when the system gave no random bytes
  // (then no token is ever valid).
  CsrfGuard();

  bool ready() const { return ready_; }
  // The token of `session` (64 lower-case hex digits); empty for an empty
  // session or a guard that is not ready.
  std::string TokenOf(const std::string& session) const;
  // True when `token` is the token of `session`; the time taken does not
  // depend on where they differ.
  bool Valid(const std::string& token, const std::string& session) const;

 private:
  unsigned char key_[32] = {};
  bool ready_ = false;
};

// A short name of `session` for the change log and the pages: the first 12
// hex digits of its SHA-256, so the log never holds the cookie's secret.
std::string SessionTag(const std::string& session);

// The console's own origin for a request whose Host header is `host`:
// "https://" (`https`: a console behind a TLS proxy) or "http://", then the
// host lowered. Empty for an empty host.
std::string ConsoleOrigin(const std::string& host, bool https);

// True when the Origin header value `origin` is exactly `own`, or, when the
// request had no Origin, its Referer `referer` is `own` followed by "/" and
// a path. False when both are empty, for "null", another scheme, host or
// port.
bool FromOrigin(const std::string& origin, const std::string& referer, const std::string& own);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_CSRF_H_
