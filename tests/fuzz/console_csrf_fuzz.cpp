// libFuzzer harness for the console's change guards
// (server/console/console_csrf.h): the form token of a session and the
// same-origin check of a posted form.
//
// The input is split at its first two line feeds into a form token, an
// Origin (also tried as a Referer) and a Host. Properties:
//  - nothing crashes or reads past its input;
//  - no token is valid but the session's own (the one the guard makes),
//    and that one is valid;
//  - an Origin passes only when it is the console's origin exactly (lowered,
//    blanks around it left out), and a Referer only when it begins with
//    that origin and a "/".
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/console/console_csrf.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "console_csrf_fuzz: %s (%zu bytes)\n", what, text.size());
  std::abort();
}

std::string Part(const std::string& text, std::size_t* at) {
  const std::size_t end = text.find('\n', *at);
  const std::string part =
      text.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? text.size() : end + 1;
  return part;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char kSession[] = "9d3c6b0a7e514f28a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AdServer::CsrfGuard guard;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  const std::string token = Part(text, &at);
  const std::string origin = Part(text, &at);
  const std::string host = text.substr(at);

  const std::string own_token = guard.TokenOf(kSession);
  if (!guard.Valid(own_token, kSession)) Fail("the session's own token refused", text);
  if (guard.Valid(token, kSession) != (token == own_token)) Fail("a foreign token valid", text);
  if (guard.Valid(token, token)) Fail("a session id taken as its own token", text);

  for (bool https : {false, true}) {
    const std::string own = AdServer::ConsoleOrigin(host, https);
    const std::string given = Lowered(Trimmed(origin));
    if (AdServer::FromOrigin(origin, "", own) !=
        (!origin.empty() && !own.empty() && given == own)) {
      Fail("an Origin judged wrongly", text);
    }
    if (AdServer::FromOrigin("", origin, own) &&
        (own.empty() || given.compare(0, own.size() + 1, own + "/") != 0)) {
      Fail("a foreign Referer passed", text);
    }
  }
  return 0;
}
