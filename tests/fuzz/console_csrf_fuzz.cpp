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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/console/console_csrf.h"
#include "server/console/console_strings.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "console_csrf_fuzz: %s (%zu bytes)\n", what, text.size());
  std::abort();
}

const char kSession[] = "9d3c6b0a7e514f28a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AdServer::CsrfGuard guard;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  const std::string token = QuibexFuzz::NextLine(text, &at);
  const std::string origin = QuibexFuzz::NextLine(text, &at);
  const std::string host = text.substr(at);

  const std::string own_token = guard.TokenOf(kSession);
  if (!guard.Valid(own_token, kSession)) Fail("the session's own token refused", text);
  if (guard.Valid(token, kSession) != (token == own_token)) Fail("a foreign token valid", text);
  if (guard.Valid(token, token)) Fail("a session id taken as its own token", text);

  for (bool https : {false, true}) {
    const std::string own = AdServer::ConsoleOrigin(host, https);
    const std::string given = AdServer::LowerText(AdServer::TrimText(origin));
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
