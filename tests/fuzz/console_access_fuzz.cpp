// libFuzzer harness for what the console reads from a request before it
// answers (server/console/console_access.h, console_http.h): the Host
// header, the Authorization header, the Cookie header, the Origin and
// Referer of a posted form, and the form's body.
//
// The input is split at its first two line feeds into a Host, an Origin
// (also tried as a Referer) and the rest, which is tried as an
// Authorization value and as a Cookie header. Properties:
//  - nothing crashes or reads past its input;
//  - a Host is answered only if its name (before a port) is one of the
//    console's own, so no byte sequence passes as a foreign name;
//  - a bearer token or a cookie value found is a part of the input, without
//    blanks at either end, and a cookie value holds no ';';
//  - the rest read as a form body gives names and values no longer, all
//    together, than the body.
#include <arpa/inet.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/console/console_access.h"
#include "server/console/console_http.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "console_access_fuzz: %s (%zu bytes)\n", what, text.size());
  std::abort();
}

bool Trimmed(const std::string& s) {
  const std::string blanks = " \t\r\n";
  return s.empty() || (blanks.find(s.front()) == std::string::npos &&
                       blanks.find(s.back()) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  const std::string host = QuibexFuzz::NextLine(text, &at);
  const std::string origin = QuibexFuzz::NextLine(text, &at);
  const std::string rest = text.substr(at);

  const std::vector<std::string> names = {"console.example"};
  for (const char* listen : {"127.0.0.1", "0.0.0.0"}) {
    for (bool with_token : {false, true}) {
      if (!AdServer::HostAllowed(host, listen, with_token, names)) continue;
      // The name before the port, lowered, blanks around the header left out.
      std::string name = host.substr(0, host.find_last_not_of(" \t\r\n") + 1);
      name.erase(0, name.find_first_not_of(" \t\r\n"));
      name = name.substr(0, name[0] == '[' ? name.find(']') + 1 : name.find(':'));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      in6_addr parsed;
      const bool literal =
          inet_pton(AF_INET, name.c_str(), &parsed) == 1 ||
          (name.size() > 2 &&
           inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &parsed) == 1);
      const bool own =
          name == listen || name == "console.example" ||
          (!with_token && (name == "localhost" || name == "127.0.0.1" || name == "[::1]"));
      if (!own && !(literal && std::string(listen) == "0.0.0.0")) {
        Fail("a foreign host name answered", text);
      }
    }
  }
  AdServer::SameOrigin(origin, "", host);
  AdServer::SameOrigin("", origin, host);

  const std::string bearer = AdServer::BearerToken(rest);
  if (!bearer.empty() && (rest.find(bearer) == std::string::npos || !Trimmed(bearer))) {
    Fail("a bearer token that is not the header's", text);
  }
  const std::string cookie = AdServer::CookieValue(rest, AdServer::kConsoleCookie);
  if (!cookie.empty() && (rest.find(cookie) == std::string::npos ||
                          cookie.find(';') != std::string::npos || !Trimmed(cookie))) {
    Fail("a cookie value that is not the header's", text);
  }
  std::size_t decoded = 0;
  for (const auto& pair : AdServer::FormParameters(rest))
    decoded += pair.first.size() + pair.second.size();
  if (decoded > rest.size()) Fail("a form longer than its body", text);
  return 0;
}
