// libFuzzer harness for the console's access checks
// (server/console/console_access.h): the Authorization and Cookie headers
// that carry the token, the login form's token field as it is compared, and
// the --http listen address.
//
// The input is three texts split at NUL bytes: the Authorization header,
// the Cookie header and the token (its characters limited to those a token
// file may hold). Properties: a header carries the token exactly when
// "Bearer TOKEN" (the scheme in any case) or a cookie pair
// "quibex_console=TOKEN" says so, and never for an empty token; the token
// comparison is equality; an accepted listen address is a dotted IPv4
// address and a port from 0 to 65535.
#include <arpa/inet.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/console/console_access.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "console_access_fuzz: %s\n", what);
  std::abort();
}

std::vector<std::string> Parts(const std::string& text, std::size_t count) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < count) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) break;
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(start <= text.size() ? text.substr(start) : std::string());
  parts.resize(count);
  return parts;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool Expected(const std::string& authorization, const std::string& cookies,
              const std::string& token) {
  if (token.empty()) return false;
  std::string scheme = authorization.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "bearer " && Trimmed(authorization.substr(7)) == token) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = cookies.find(';', start);
    const std::string pair =
        Trimmed(cookies.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (pair == std::string(AdServer::kConsoleCookie) + "=" + token) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts =
      Parts(std::string(reinterpret_cast<const char*>(data), size), 3);
  const std::string& authorization = parts[0];
  const std::string& cookies = parts[1];
  std::string token;
  for (char c : parts[2]) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
        std::string("-._~+/=").find(c) != std::string::npos) {
      token += c;
    }
  }
  if (AdServer::CarriesToken(authorization, cookies, token) !=
      Expected(authorization, cookies, token)) {
    Fail("the headers carry the token, or not, against their text");
  }
  if (AdServer::SameToken(authorization, token) != (!token.empty() && authorization == token)) {
    Fail("the token comparison is not equality");
  }
  AdServer::ListenAddress address;
  std::string error;
  if (AdServer::ParseListenAddress(authorization, &address, &error)) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.host.c_str(), &parsed) != 1) Fail("a listen host not IPv4");
    if (address.port < 0 || address.port > 65535) Fail("a listen port out of range");
  } else if (error.empty()) {
    Fail("a listen address refused without a reason");
  }
  return 0;
}
