/*
 * Decides where the console may listen, reads its access token from a file, and takes apart the
 * request headers that tell who is asking. The functions share no state; each works on its
 * arguments alone, and the parsers return an empty string or false for input they do not accept.
 * Two small helpers, one trimming blanks and one lowering case, bring header text to a common form
 * before it is compared. Functions with an output parameter fill it only once every check has
 * passed, so a caller's old value survives a failure.
 */
#include "server/console/console_access.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>

namespace AdServer {
namespace {

bool TokenCharacter(char c) {
  // The cast is needed because std::isalnum is undefined for negative values, which a plain char
  // above 127 can be.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == '/' || c == '=';
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone ends here; substr would throw on a start of npos.
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error) {
  // The last colon splits the text, so "[::1]:80" yields the host "[::1]", which inet_pton then
  // refuses as not IPv4.
  const std::size_t colon = text.rfind(':');
  const std::string usage = "--http wants ADDR:PORT, such as 127.0.0.1:8080";
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    *error = usage;
    return false;
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  // inet_pton resolves no names, so this one is replaced first, and the caller gets back
  // 127.0.0.1.
  if (host == "localhost") host = "127.0.0.1";
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
    *error = usage + " (ADDR a dotted IPv4 address or localhost)";
    return false;
  }
  // The order keeps std::stoi from throwing: the port is not empty (checked above), has at most
  // five characters and holds digits only, so the largest value it can meet is 99999. "-1" and
  // "80x" fail at the digits.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    *error = usage + " (PORT from 0 to 65535; 0 picks a free one)";
    return false;
  }
  address->host = host;
  address->port = std::stoi(port);
  return true;
}

bool IsLoopbackAddress(const std::string& host) {
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  return (ntohl(parsed.s_addr) >> 24) == 127;
}

bool ReadAccessToken(const std::string& path, std::string* token, std::string* error) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *error = "cannot read the token file " + path;
    return false;
  }
  // Tested before the file is opened, since opening a FIFO to read can block until a writer comes.
  if (!S_ISREG(status.st_mode)) {
    *error = "the token file " + path + " is not a regular file";
    return false;
  }
  // 0640 & 0007 is 0 and passes; 0604 & 0007 is 4 and is refused.
  if ((status.st_mode & 0007) != 0) {
    *error = "the token file " + path +
             " may be read or written by others: make it readable by the server alone (chmod "
             "600)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // An empty file fails here, as getline extracts nothing; a file with just a line end passes and
  // is reported below as holding no token.
  if (!in || !std::getline(in, line)) {
    *error = "cannot read the token file " + path;
    return false;
  }
  // Also drops the "\r" of a file with CRLF line ends. The length is measured after this, so
  // padding does not count.
  line = Trimmed(line);
  if (line.empty()) {
    *error = "the token file " + path + " holds no token on its first line";
    return false;
  }
  if (line.size() < kMinTokenLength) {
    *error = "the token in " + path + " is shorter than " + std::to_string(kMinTokenLength) +
             " characters";
    return false;
  }
  for (char c : line) {
    if (!TokenCharacter(c)) {
      *error = "the token in " + path + " may hold only letters, digits and - . _ ~ + / =";
      return false;
    }
  }
  *token = line;
  return true;
}

namespace {

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name of "name:port", "[v6]:port", "name" or "[v6]", lowered; empty
// when the port is not digits.
std::string HostName(const std::string& host) {
  std::size_t end = host.size();
  if (!host.empty() && host[0] == '[') {
    // An IPv6 literal has colons of its own, so the port is looked for after the bracket: in
    // "[::1]:8080" the "]" is at 4, `end` becomes 5, and the name keeps its brackets.
    end = host.find(']');
    if (end == std::string::npos) return std::string();
    ++end;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) end = colon;
  }
  if (end < host.size() &&
      (host[end] != ':' || host.find_first_not_of("0123456789", end + 1) != std::string::npos)) {
    return std::string();
  }
  return Lowered(host.substr(0, end));
}

bool IpLiteral(const std::string& name) {
  unsigned char parsed[16];
  if (inet_pton(AF_INET, name.c_str(), parsed) == 1) return true;
  return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
         inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), parsed) == 1;
}

}  // namespace

bool HostAllowed(const std::string& host, const std::string& listen_host, bool with_token,
                 const std::vector<std::string>& names) {
  const std::string name = HostName(Trimmed(host));
  if (name.empty()) return false;
  // Whole names are compared, never prefixes, so 127.0.0.1.evil.example does not pass for
  // 127.0.0.1.
  if (name == listen_host || (listen_host == "0.0.0.0" && IpLiteral(name))) return true;
  if (!with_token && (name == "localhost" || name == "127.0.0.1" || name == "[::1]")) return true;
  for (const std::string& allowed : names) {
    if (name == Lowered(allowed)) return true;
  }
  return false;
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // A trailing comma leaves `start` equal to the size: one more, empty part is read and dropped,
  // then `start` passes the size and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = Trimmed(text.substr(start, end - start));
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

bool SameToken(const std::string& a, const std::string& b) {
  // A length difference is recorded, not returned at once, so the loop always covers all of `a`.
  // It is needed because `b` is read round and round: "abab" against "ab" differs in no byte.
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[b.empty() ? 0 : i % b.size()]);
  }
  // An empty `b` matches nothing, not even an empty `a`.
  return differ == 0 && !b.empty();
}

std::string BearerToken(const std::string& authorization) {
  // "Bearer" is a scheme name, so any case.
  if (authorization.size() <= 7 || authorization[6] != ' ') return std::string();
  if (Lowered(authorization.substr(0, 6)) != "bearer") return std::string();
  return Trimmed(authorization.substr(7));
}

std::string CookieValue(const std::string& cookies, const std::string& name) {
  const std::string wanted = name + "=";
  std::size_t start = 0;
  while (start <= cookies.size()) {
    std::size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    const std::string pair = Trimmed(cookies.substr(start, end - start));
    // Compared at the start of the trimmed pair, so "xquibex_console=abc" is not taken for
    // quibex_console. The first match wins.
    if (pair.compare(0, wanted.size(), wanted) == 0) return Trimmed(pair.substr(wanted.size()));
    start = end + 1;
  }
  return std::string();
}

bool SameOrigin(const std::string& origin, const std::string& referer, const std::string& host) {
  if (host.empty()) return false;
  const std::string ours[] = {"http://" + Lowered(host), "https://" + Lowered(host)};
  // When an Origin is present it decides alone, even if the Referer would match; "null" is
  // therefore refused.
  if (!origin.empty()) {
    const std::string given = Lowered(Trimmed(origin));
    return given == ours[0] || given == ours[1];
  }
  const std::string given = Lowered(Trimmed(referer));
  for (const std::string& own : ours) {
    if (given.compare(0, own.size() + 1, own + "/") == 0) return true;
  }
  return false;
}

}  // namespace AdServer
