// libFuzzer harness for the command-line reader (ToolSupport::OptionParser)
// as the reference server describes its line (AdServer::ParseCommandLine).
//
// The input is the argument list, split at NUL bytes. Properties: a refusal
// says why and never repeats a pass phrase given on the line; an accepted
// line has what its action requires and every number within its bounds;
// reading the same line twice gives the same result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/command_line.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "command_line_fuzz: %s\n", what);
  std::abort();
}

std::vector<std::string> Arguments(const std::string& text) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The pass phrases of "--passphrase=P" and "--passphrase P" that no other
// argument holds (an error naming that other argument may show those).
std::vector<std::string> PassPhrases(const std::vector<std::string>& args) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string phrase;
    if (args[i].compare(0, 13, "--passphrase=") == 0) phrase = args[i].substr(13);
    if (args[i] == "--passphrase" && i + 1 < args.size()) phrase = args[i + 1];
    if (phrase.size() < 4) continue;
    bool elsewhere = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
      if (k != i && (k != i + 1 || args[i] != "--passphrase") &&
          args[k].find(phrase) != std::string::npos) {
        elsewhere = true;
      }
    }
    if (!elsewhere) found.push_back(phrase);
  }
  return found;
}

bool Within(long long value, long long low, long long high) {
  return value >= low && value <= high;
}

void CheckAccepted(const AdServer::CommandLine& line) {
  using Action = AdServer::CommandLine::Action;
  if (line.action == Action::kHelp || line.action == Action::kVersion) return;
  if (line.database.empty()) Fail("a line without --db accepted");
  if (line.action == Action::kServe && (line.zone_file.empty() || line.banner_folder.empty())) {
    Fail("a serving line without --zone or --banners accepted");
  }
  if (!line.http_token_file.empty() && line.http.empty()) Fail("a token without --http accepted");
  const AdServer::ServerOptions& s = line.server;
  if (!Within(s.port, 0, 65535) || !Within(s.request_timeout_ms, 1, 3600000) ||
      !Within(s.linger_ms, 100, 3600000) ||
      !Within(static_cast<long long>(s.max_connections), 1, 1000000) ||
      // -1, the default: a quarter of --max-connections.
      !Within(s.max_connections_per_peer, -1, 1000000) || !Within(s.backlog, 1, 65535) ||
      !Within(line.http_timeout_s, 1, 300) || !Within(line.http_refresh_s, 1, 3600) ||
      s.max_request_bytes < 1024) {
    Fail("a number outside its bounds accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args =
      Arguments(std::string(reinterpret_cast<const char*>(data), size));
  AdServer::CommandLine line;
  std::string error;
  const bool accepted = AdServer::ParseCommandLine(args, &line, &error);
  if (accepted) {
    CheckAccepted(line);
  } else {
    if (error.empty()) Fail("a line refused without a reason");
    for (const std::string& phrase : PassPhrases(args)) {
      if (error.find(phrase) != std::string::npos) Fail("an error repeats the pass phrase");
    }
  }
  AdServer::CommandLine again;
  std::string error_again;
  if (AdServer::ParseCommandLine(args, &again, &error_again) != accepted || error_again != error ||
      again.action != line.action || again.database != line.database ||
      again.zone_file != line.zone_file || again.server.port != line.server.port) {
    Fail("the same line read twice gives another result");
  }
  return 0;
}
