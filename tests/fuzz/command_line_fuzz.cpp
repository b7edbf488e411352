// libFuzzer harness for the command-line reader (Cli::OptionParser)
// as the reference server describes its line (AdServer::ParseCommandLine).
//
// The input is the argument list, split at NUL bytes. Properties: a refusal
// says why and never repeats a pass phrase given on the line (one replaced
// by a marker never shows in the error); an accepted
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

// The line with every pass phrase ("--passphrase=P", "--passphrase P")
// replaced by `marker`; false when the line has none.
bool WithMarkedPassPhrases(std::vector<std::string>* args, const std::string& marker) {
  bool any = false;
  for (std::size_t i = 0; i < args->size(); ++i) {
    std::string& arg = (*args)[i];
    if (arg.compare(0, 13, "--passphrase=") == 0) {
      arg = "--passphrase=" + marker;
      any = true;
    } else if (arg == "--passphrase" && i + 1 < args->size()) {
      (*args)[++i] = marker;
      any = true;
    }
  }
  return any;
}

bool Within(long long value, long long low, long long high) {
  return value >= low && value <= high;
}

void CheckAccepted(const AdServer::CommandLine& line) {
  using Action = AdServer::CommandLine::Action;
  if (line.parse != Cli::ParseResult::kRun) return;  // help or version
  if (line.database.empty()) Fail("a line without --db accepted");
  // A server serves a zone file with its banner folder, or neither (the
  // store's zones).
  if (line.action == Action::kServe && line.zone_file.empty() != line.banner_folder.empty()) {
    Fail("a serving line with only one of --zone and --banners accepted");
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
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = Arguments(text);
  AdServer::CommandLine line;
  std::string error;
  const bool accepted = AdServer::ParseCommandLine(args, &line, &error);
  if (accepted) {
    CheckAccepted(line);
  } else {
    if (error.empty()) Fail("a line refused without a reason");
    // A marker in place of the pass phrases must not reach the error (the
    // phrase itself may be a piece of the error's own text).
    const std::string marker = "\x01pass phrase\x02";
    std::vector<std::string> marked = args;
    if (text.find(marker) == std::string::npos && WithMarkedPassPhrases(&marked, marker)) {
      AdServer::CommandLine ignored;
      std::string marked_error;
      AdServer::ParseCommandLine(marked, &ignored, &marked_error);
      if (marked_error.find(marker) != std::string::npos) Fail("an error repeats the pass phrase");
    }
  }
  AdServer::CommandLine again;
  std::string error_again;
  if (AdServer::ParseCommandLine(args, &again, &error_again) != accepted || error_again != error ||
      again.parse != line.parse || again.action != line.action || again.database != line.database ||
      again.zone_file != line.zone_file || again.server.port != line.server.port) {
    Fail("the same line read twice gives another result");
  }
  return 0;
}
