#include "server/command_line.h"

#include <arpa/inet.h>

#include "cli/option_parser.h"
#include "cli/parse_epilogue.h"
#include "net/frame_reader.h"

namespace AdServer {
namespace {

const char kIntro[] =
    "Usage: quibex-server --zone FILE --banners DIR --db FILE|URI [options]\n"
    "  or:  quibex-server reports --db FILE|URI [--csv]\n"
    "\n"
    "The reference ad server. Serves zone requests from the zone file, banner\n"
    "files from the banner folder and records display reports in the report\n"
    "database: a SQLite file, or a PostgreSQL database given as\n"
    "postgresql://[user@]host[:port]/name that several servers may share (its\n"
    "password from PGPASSFILE or PGPASSWORD, never in the URI). It logs\n"
    "\"listening on port N\" once it listens, then one line per request\n"
    "(--log-requests) and a summary line per minute, on standard error.\n"
    "SIGINT or SIGTERM stops it; SIGHUP makes it read the zone file and the\n"
    "banner files again.\n"
    "\n"
    "On PostgreSQL the writer's session ends a transaction left idle for 2 s,\n"
    "and a lock wait after 1 s and a statement after 5 s, a batch so ended\n"
    "being tried again, so that a frozen instance cannot hold up the others.\n";

const char kOutro[] =
    "Exit status:\n"
    "  0  stopped by SIGINT or SIGTERM, or the reports were printed\n"
    "  1  the server could not start (no pass phrase, a bad zone file, a database\n"
    "     that cannot be opened or written, a port that is taken), or accepting\n"
    "     connections ended on a socket error\n"
    "  2  a bad command line\n"
    "\n"
    "Environment:\n"
    "  QUIBEX_PASSPHRASE  the shared pass phrase, when --passphrase-file is not given\n"
    "  PGPASSFILE, PGPASSWORD\n"
    "                     the PostgreSQL password, for a postgresql:// database\n";

// The text after an option's help that gives its default.
template <typename T>
std::string Default(T value) {
  return " (" + std::to_string(value) + ")";
}

// Both kinds of line, read into `*line`.
void Describe(CommandLine* line, Cli::OptionParser* parser) {
  const ServerOptions defaults;
  ServerOptions& server = line->server;
  parser->Refuse("passphrase",
                 "the pass phrase is never taken on the command line: set QUIBEX_PASSPHRASE "
                 "or give --passphrase-file FILE");
  parser->Command("")
      .Integer(
          "port", 0, 65535, &server.port, "N",
          "port to listen on (default " + std::to_string(defaults.port) + "; 0: any free port)")
      .Text("zone", &line->zone_file, "FILE",
            "zone file (quibex-sample-zone writes one that shows the format)")
      .Text("banners", &line->banner_folder, "DIR", "folder of banner files")
      .Text("db", &line->database, "FILE|URI",
            "report database: SQLite file (created if missing) or\n"
            "postgresql:// URI (tables created if missing)")
      .Text("passphrase-file", &line->pass_phrase_file, "F",
            "read the pass phrase from the first line of F;\n"
            "otherwise it comes from QUIBEX_PASSPHRASE")
      .Integer(
          "request-timeout", 1, 3600000, &server.request_timeout_ms, "MS",
          "close a connection without a request after MS" + Default(defaults.request_timeout_ms))
      .Integer("linger", 100, 3600000, &server.linger_ms, "MS",
               "close an answered connection after MS" + Default(defaults.linger_ms))
      .Integer("send-timeout", 100, 3600000, &server.send_timeout_ms, "MS",
               "close a connection whose reply makes no progress for\nMS" +
                   Default(defaults.send_timeout_ms))
      .Integer("loop-threads", 0, 1024, &server.loop_threads, "N",
               "event-loop threads serving the connections (default 0:\n"
               "one per processor)")
      .Integer("max-connections", 1, 1000000, &server.max_connections, "N",
               "connections open at once; at the cap a new one closes the\n"
               "oldest that has sent no request yet" +
                   Default(defaults.max_connections))
      .Integer("max-connections-per-peer", 0, 1000000, &server.max_connections_per_peer, "N",
               "connections open at once from one address (a quarter of\n"
               "--max-connections; 0: no cap, as behind a load balancer)")
      .Integer("max-request-bytes", 1024, NET::kMaxFrameLength, &server.max_request_bytes, "N",
               "longest request taken; a connection that announces a longer\n"
               "one is closed" +
                   Default(defaults.max_request_bytes))
      .Integer("max-memory", 16, 1048576, &line->max_memory_mib, "MIB",
               "memory budget for requests being received, replies queued and\n"
               "banners kept (half of it at most); near it the largest partial\n"
               "requests are read no further until it frees up" +
                   Default(line->max_memory_mib))
      .Integer("backlog", 1, 65535, &server.backlog, "N",
               "pending connections" + Default(defaults.backlog))
      .Flag("proxy-protocol", &server.proxy_protocol,
            "connections from --proxy-protocol-from begin with a load\n"
            "balancer's PROXY header (version 2), whose client address is\n"
            "logged, stored and capped; off by default")
      .Text("proxy-protocol-from", &line->proxy_protocol_from, "CIDR",
            "the load balancers' network (127.0.0.1/32)")
      .Text("log-requests", &line->log_requests, "on|off",
            "a log line per request (on); the summary line per minute\n"
            "is written either way")
      .Text("name", &line->name, "NAME",
            "this instance's application_name in the PostgreSQL database's\n"
            "sessions (quibex-server:PORT)")
      .Text("http", &line->http, "ADDR:PORT",
            "serve the operator console (page, API, /metrics) on ADDR:PORT;\n"
            "off unless given; an address other than loopback needs a token")
      .Text("http-token-file", &line->http_token_file, "F",
            "every console request must carry the token on the first line of F\n"
            "(a bearer header, or the session that the login form opens)")
      .Text("http-host", &line->http_hosts, "NAMES",
            "host names (split by commas) that the console answers besides its\n"
            "address; a request with another Host is refused")
      .Integer("http-session-minutes", 1, 525600, &line->http_session_minutes, "M",
               "a console sign-in ends after M minutes (720)")
      .Flag("http-secure-cookie", &line->http_secure_cookie,
            "mark the console's session cookie Secure (behind a TLS proxy)")
      .Integer("http-timeout", 1, 300, &line->http_timeout_s, "S",
               "the console closes a connection that sends or reads nothing\n"
               "for S (5)")
      .Integer("http-refresh", 1, 3600, &line->http_refresh_s, "S",
               "how often the console's page refreshes its figures (10)");
  parser
      ->Command("reports",
                "print the recorded displays per place and content name (count,\n"
                "total display time, average fraction and size ratio of the valid\n"
                "entries, and how many entries were left out as not valid) and exit")
      .Text("db", &line->database)
      .Flag("csv", &line->csv, "reports: comma-separated values instead of a table");
}

// "A.B.C.D/N" (or "A.B.C.D", a single address) as an address and a mask,
// host byte order.
bool ParseNetwork(const std::string& text, std::uint32_t* address, std::uint32_t* mask) {
  const std::size_t slash = text.find('/');
  const std::string host = text.substr(0, slash);
  int bits = 32;
  if (slash != std::string::npos) {
    const std::string prefix = text.substr(slash + 1);
    if (prefix.empty() || prefix.size() > 2 ||
        prefix.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    bits = std::stoi(prefix);
    if (bits > 32) return false;
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  *mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  return true;
}

}  // namespace

std::string UsageText() { return Cli::UsageText<CommandLine>(kIntro, kOutro, Describe); }

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error) {
  *line = CommandLine();
  Cli::OptionParser parser(kIntro, kOutro);
  Describe(line, &parser);
  line->parse = parser.Parse(args, error);
  if (line->parse == Cli::ParseResult::kError) return false;
  if (line->parse != Cli::ParseResult::kRun) return true;
  line->action =
      parser.command() == "reports" ? CommandLine::Action::kReports : CommandLine::Action::kServe;
  if (line->database.empty()) {
    *error = "--db FILE or --db URI is required";
    return false;
  }
  if (line->action == CommandLine::Action::kServe &&
      (line->zone_file.empty() || line->banner_folder.empty())) {
    *error = "--zone FILE and --banners DIR are required";
    return false;
  }
  line->server.max_memory_bytes = static_cast<std::uint64_t>(line->max_memory_mib) << 20;
  if (!ParseNetwork(line->proxy_protocol_from, &line->server.proxy_from_address,
                    &line->server.proxy_from_mask)) {
    *error =
        "--proxy-protocol-from takes an IPv4 network A.B.C.D/N, not " + line->proxy_protocol_from;
    return false;
  }
  if (line->log_requests != "on" && line->log_requests != "off") {
    *error = "--log-requests takes on or off, not " + line->log_requests;
    return false;
  }
  if ((!line->http_token_file.empty() || !line->http_hosts.empty()) && line->http.empty()) {
    *error = "--http-token-file and --http-host go with --http ADDR:PORT";
    return false;
  }
  return true;
}

}  // namespace AdServer
