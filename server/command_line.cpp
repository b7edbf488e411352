#include "server/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace AdServer {
namespace {

bool ToNumber(const std::string& text, long long low, long long high, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  *value = n;
  return true;
}

}  // namespace

const char* UsageText() {
  return "usage: quibex-server --zone FILE --banners DIR --db FILE [options]\n"
         "       quibex-server reports --db FILE [--csv]\n"
         "\n"
         "Serves zone requests from the zone file, banner files from the banner folder\n"
         "and records display reports in the SQLite database. One log line per request\n"
         "goes to standard error. SIGINT or SIGTERM stops it.\n"
         "\n"
         "  --port N              port to listen on (default 9901; 0: any free port)\n"
         "  --zone FILE           zone file (format: see zone_file.h, sample.zone)\n"
         "  --banners DIR         folder of banner files\n"
         "  --db FILE             report database (created if missing)\n"
         "  --passphrase-file F   read the pass phrase from the first line of F;\n"
         "                        otherwise it comes from QUIBEX_PASSPHRASE\n"
         "  --request-timeout MS  close a connection without a request after MS (10000)\n"
         "  --linger MS           close an answered connection after MS (2000)\n"
         "  --max-connections N   connections open at once (4096)\n"
         "  --backlog N           pending connections (1024)\n"
         "  --help                this text\n"
         "\n"
         "reports: a table of the recorded displays per place and content name\n"
         "(count, total display time, average fraction and size ratio); --csv for CSV.\n";
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error) {
  *line = CommandLine();
  std::size_t i = 0;
  if (!args.empty() && args[0] == "reports") {
    line->action = CommandLine::Action::kReports;
    i = 1;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line->action = CommandLine::Action::kHelp;
      return true;
    }
    if (arg == "--csv" && line->action == CommandLine::Action::kReports) {
      line->csv = true;
      continue;
    }
    if (arg == "--passphrase" || arg.compare(0, 13, "--passphrase=") == 0) {
      *error =
          "the pass phrase is never taken on the command line: set QUIBEX_PASSPHRASE "
          "or give --passphrase-file FILE";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = "unknown option or missing value: " + arg;
      return false;
    }
    const std::string& value = args[++i];
    long long n = 0;
    const bool serving = line->action == CommandLine::Action::kServe;
    if (arg == "--db") {
      line->database = value;
    } else if (serving && arg == "--zone") {
      line->zone_file = value;
    } else if (serving && arg == "--banners") {
      line->banner_folder = value;
    } else if (serving && arg == "--passphrase-file") {
      line->pass_phrase_file = value;
    } else if (serving && arg == "--port" && ToNumber(value, 0, 65535, &n)) {
      line->server.port = static_cast<int>(n);
    } else if (serving && arg == "--request-timeout" && ToNumber(value, 1, 3600000, &n)) {
      line->server.request_timeout_ms = static_cast<std::uint32_t>(n);
    } else if (serving && arg == "--linger" && ToNumber(value, 100, 3600000, &n)) {
      line->server.linger_ms = static_cast<std::uint32_t>(n);
    } else if (serving && arg == "--max-connections" && ToNumber(value, 1, 1000000, &n)) {
      line->server.max_connections = static_cast<std::size_t>(n);
    } else if (serving && arg == "--backlog" && ToNumber(value, 1, 65535, &n)) {
      line->server.backlog = static_cast<int>(n);
    } else {
      *error = "unknown option or bad value: ";
      *error += arg;
      *error += " ";
      *error += value;
      return false;
    }
  }
  if (line->database.empty()) {
    *error = "--db FILE is required";
    return false;
  }
  if (line->action == CommandLine::Action::kServe &&
      (line->zone_file.empty() || line->banner_folder.empty())) {
    *error = "--zone FILE and --banners DIR are required";
    return false;
  }
  return true;
}

}  // namespace AdServer
