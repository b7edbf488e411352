/*
 * Derives form tokens from session ids under the guard's key, and decides whether a posted form
 * comes from the console's own origin. Failure travels as empty text: TokenOf and ConsoleOrigin
 * return it when they have nothing to work from, and Valid and FromOrigin refuse on it.
 */
#include "server/console/console_csrf.h"

#include <nettle/hmac.h>
#include <sys/random.h>

#include "platform/digest.h"
#include "server/console/console_access.h"
#include "server/console/console_strings.h"

namespace AdServer {
CsrfGuard::CsrfGuard() {
  // A short read counts as failure as well as -1, so a partly filled key is never used.
  ready_ = getrandom(key_, sizeof key_, 0) == static_cast<ssize_t>(sizeof key_);
}

std::string CsrfGuard::TokenOf(const std::string& session) const {
  if (!ready_ || session.empty()) return std::string();
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, sizeof key_, key_);
  hmac_sha256_update(&context, session.size(),
                     reinterpret_cast<const std::uint8_t*>(session.data()));
  platform::Sha256Digest mac;
  hmac_sha256_digest(&context, mac.size(), mac.data());
  return platform::HexText(mac);
}

bool CsrfGuard::Valid(const std::string& token, const std::string& session) const {
  const std::string expected = TokenOf(session);
  // The empty test comes first so that an empty token cannot match the empty text TokenOf returns
  // for no session.
  return !expected.empty() && SameToken(token, expected);
}

std::string SessionTag(const std::string& session) {
  platform::Sha256Digest digest;
  if (!platform::Sha256(session.data(), session.size(), &digest)) return "?";
  return platform::HexText(digest).substr(0, 12);
}

std::string ConsoleOrigin(const std::string& host, bool https) {
  const std::string name = LowerText(TrimText(host));
  if (name.empty()) return std::string();
  return (https ? "https://" : "http://") + name;
}

bool FromOrigin(const std::string& origin, const std::string& referer, const std::string& own) {
  if (own.empty()) return false;
  // A non-empty Origin settles the matter alone; the Referer is not consulted even when it would
  // match.
  if (!origin.empty()) return LowerText(TrimText(origin)) == own;
  const std::string given = LowerText(TrimText(referer));
  // The size test keeps the index below in range, and the "/" keeps a longer host that merely
  // starts with the console's name from matching.
  return given.size() > own.size() && given.compare(0, own.size(), own) == 0 &&
         given[own.size()] == '/';
}

}  // namespace AdServer
