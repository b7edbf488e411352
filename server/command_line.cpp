/*
 * Turns the arguments of quibex-server into a CommandLine and prints the usage text from the same
 * description, so the help and the accepted options cannot drift apart. A parse first joins a
 * campaign command's two words into one, then lets the option parser write straight into the
 * caller's CommandLine, and last checks what no single option can show, such as options that go
 * together. The order matters: the CommandLine is reset before the options are described, because
 * the description takes pointers into it and reads one default from it. A false return comes with
 * a message in `*error`.
 */
#include "server/command_line.h"

#include <arpa/inet.h>

#include "cli/option_parser.h"
#include "cli/parse_epilogue.h"
#include "net/frame_reader.h"

namespace AdServer {
namespace {

const char kIntro[] =
    "Usage: quibex-server [--zone FILE --banners DIR] --db FILE|URI [options]\n"
    "  or:  quibex-server reports --db FILE|URI [--csv]\n"
    "  or:  quibex-server banners add NAME FILE | remove NAME | list --db FILE|URI\n"
    "  or:  quibex-server zones import FILE [--banners DIR] | export | set ZONE FILE\n"
    "                         | show [ZONE] | history [--limit N] --db FILE|URI\n"
    "\n"
    "The reference ad server. Serves zone requests and banner files from the\n"
    "zones and banners kept in the report database, reloaded within seconds\n"
    "of a change, or from the zone file and the banner folder when the\n"
    "database holds no zones; records display reports in the report\n"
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
    "being tried again, so that a frozen instance cannot hold up the others.\n"
    "\n"
    "The banners and zones commands change the zones and banner files kept in\n"
    "the database while servers run on it, each change logged with the Unix\n"
    "user who made it; on SQLite they run only as the user who owns the\n"
    "database file. The command word comes first.\n";

const char kOutro[] =
    "Exit status:\n"
    "  0  stopped by SIGINT or SIGTERM, the reports were printed, or a banners or\n"
    "     zones command was done (a change that changed nothing included)\n"
    "  1  the server could not start (no pass phrase, a bad zone file, --zone with\n"
    "     zones in the database, a database that cannot be opened or written, a\n"
    "     port that is taken), accepting connections ended on a socket error, or a\n"
    "     banners or zones command was refused (the reason on standard error;\n"
    "     nothing written) or failed\n"
    "  2  a bad command line\n"
    "\n"
    "Environment:\n"
    "  QUIBEX_PASSPHRASE  the shared pass phrase, when --passphrase-file is not given\n"
    "  PGPASSFILE, PGPASSWORD\n"
    "                     the PostgreSQL password, for a postgresql:// database\n";

// The text after an option's help that gives its default.
template <typename T>
std::string Default(T value) {
  // Starts with a space, so the help text before it must not end in one: a value of 5 gives "
  // (5)". Defaults typed into a help text by hand, such as "(720)", do not follow their field and
  // have to be changed together with it.
  return " (" + std::to_string(value) + ")";
}

// The campaign commands: a group word and an action, read as one command
// word (GroupedArguments).
void DescribeCampaignCommands(CommandLine* line, Cli::OptionParser* parser) {
  // The commands share their target fields: a banner's NAME and a ZONE both land in
  // `campaign_name`, so whoever runs the command must look at `campaign` to know which of them it
  // holds.
  parser
      ->Command("banners add",
                "store banner file FILE (\"-\": standard input) as NAME; a name keeps\n"
                "its bytes for good (the same bytes again change nothing)")
      .Positional("NAME", &line->campaign_name)
      .Positional("FILE", &line->campaign_file)
      .Text("db", &line->database);
  parser->Command("banners remove", "remove banner NAME, which no zone item may name")
      .Positional("NAME", &line->campaign_name)
      .Text("db", &line->database);
  parser->Command("banners list", "list the stored banners: name, size, when added, SHA-256")
      .Text("db", &line->database);
  parser
      ->Command("zones import",
                "replace every zone by those of zone file FILE (relative times\n"
                "counted from now), adding the banners they name from --banners DIR")
      .Positional("FILE", &line->campaign_file)
      .Text("db", &line->database)
      .Text("banners", &line->banner_folder);
  parser->Command("zones export", "print every zone as a zone file, its times absolute")
      .Text("db", &line->database);
  parser
      ->Command("zones set",
                "replace zone ZONE's items by those of zone file FILE (\"-\":\n"
                "standard input), each of zone ZONE; none: the zone goes")
      .Positional("ZONE", &line->campaign_name)
      .Positional("FILE", &line->campaign_file)
      .Text("db", &line->database);
  // Without ZONE, `campaign_name` keeps the value of a fresh CommandLine, which is how "all zones"
  // is told from one zone.
  parser->Command("zones show", "a table of the items of every zone, or of zone ZONE")
      .Optional("ZONE", &line->campaign_name)
      .Text("db", &line->database);
  parser->Command("zones history", "the change log of zones and banners, newest first")
      .Integer("limit", 1, 1000000, &line->history_limit, "N",
               "zones history: the N newest changes (20)")
      .Text("db", &line->database);
}

// The arguments with a campaign command's group word and action joined
// into one word ("zones show"); false, with `*error`, for a group word
// without an action it takes.
bool GroupedArguments(const std::vector<std::string>& args, std::vector<std::string>* grouped,
                      std::string* error) {
  *grouped = args;
  // Only the first argument is looked at, so "--db F zones show" is not joined here. Lines for the
  // server or for "reports" pass through as they are.
  if (args.empty() || (args[0] != "banners" && args[0] != "zones")) return true;
  // These must match the names registered in DescribeCampaignCommands. A command registered there
  // but missing here is refused before the parser sees it, and the messages below that name the
  // actions need the same change.
  static const char* const kActions[] = {"banners add",  "banners remove", "banners list",
                                         "zones import", "zones export",   "zones set",
                                         "zones show",   "zones history"};
  if (args.size() > 1) {
    const std::string command = args[0] + " " + args[1];
    for (const char* action : kActions) {
      if (command != action) continue;
      // Dropping the group word and overwriting the action keeps the rest in place: {"zones",
      // "show", "MAIN"} becomes {"zones show", "MAIN"}.
      grouped->erase(grouped->begin());
      (*grouped)[0] = command;
      return true;
    }
  }
  // "zones --help" is help still.
  for (const std::string& arg : args) {
    // Reached only when no known action follows the group word. The other arguments are dropped,
    // so that "zones frob --help" prints help instead of stumbling over "frob"; "zones show
    // --help" was already joined above and goes to the parser whole.
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      *grouped = {arg};
      return true;
    }
  }
  *error = args[0] == "banners" ? "banners takes add NAME FILE, remove NAME or list"
                                : "zones takes import FILE, export, set ZONE FILE, show [ZONE] "
                                  "or history";
  return false;
}

// Both kinds of line, read into `*line`.
void Describe(CommandLine* line, Cli::OptionParser* parser) {
  // A fresh object, so that the help shows the defaults of ServerOptions itself and not what
  // `*line` happens to hold.
  const ServerOptions defaults;
  ServerOptions& server = line->server;
  // Arguments can be read by other users in the process list, so the option is known only to be
  // refused, with a message that names the two other ways.
  parser->Refuse("passphrase",
                 "the pass phrase is never taken on the command line: set QUIBEX_PASSPHRASE "
                 "or give --passphrase-file FILE");
  // The empty command word is the server itself. The --max-memory help reads its default from
  // `*line` while the options are being described, so `*line` must still be untouched by a parse
  // at that point.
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
               "one per processor the process may run on)")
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
  // Takes only --db and --csv; the server's options are registered under the empty command and not
  // here.
  parser
      ->Command("reports",
                "print the recorded displays per place and content name (count,\n"
                "total display time, average fraction and size ratio of the valid\n"
                "entries, and how many entries were left out as not valid) and exit")
      .Text("db", &line->database)
      .Flag("csv", &line->csv, "reports: comma-separated values instead of a table");
  DescribeCampaignCommands(line, parser);
}

// "A.B.C.D/N" (or "A.B.C.D", a single address) as an address and a mask,
// host byte order.
bool ParseNetwork(const std::string& text, std::uint32_t* address, std::uint32_t* mask) {
  // Without a slash, find gives npos and substr(0, npos) is the whole text, so a single address
  // keeps the 32 bits set below.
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
    // Two digits can still say 33 to 99, and the shift below would then get a negative count.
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

// Test the return value first: the checks after the parser return false while `parse` still says
// kRun. A true return does not yet mean there is a command to run, since help and version also
// give true, with `action` not set from the command; so look at `parse` before `action`.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error) {
  *line = CommandLine();
  std::vector<std::string> grouped;
  if (!GroupedArguments(args, &grouped, error)) {
    // The parser has not run yet, so the error state that it would have left is set by hand.
    line->parse = Cli::ParseResult::kError;
    return false;
  }
  Cli::OptionParser parser(kIntro, kOutro);
  // The parser now holds pointers into `*line`; replacing single fields' values is fine, but the
  // object must stay where it is until Parse returns.
  Describe(line, &parser);
  line->parse = parser.Parse(grouped, error);
  if (line->parse == Cli::ParseResult::kError) return false;
  // Help and version end here, before the checks, so that "--help" works without --db.
  if (line->parse != Cli::ParseResult::kRun) return true;
  line->action = CommandLine::Action::kServe;
  // Whatever is neither "reports" nor the empty word counts as a campaign command, so a new
  // command of another kind needs its own branch here.
  if (parser.command() == "reports") {
    line->action = CommandLine::Action::kReports;
  } else if (!parser.command().empty()) {
    line->action = CommandLine::Action::kCampaign;
    line->campaign = parser.command();
  }
  // Needed by each action, the server with --zone and --banners included, because it records its
  // display reports there.
  if (line->database.empty()) {
    *error = "--db FILE or --db URI is required";
    return false;
  }
  // Without either, the zones and banners come from the report database.
  if (line->action == CommandLine::Action::kServe &&
      line->zone_file.empty() != line->banner_folder.empty()) {
    *error =
        "--zone FILE and --banners DIR go together (without both, the zones and banners come "
        "from the report database)";
    return false;
  }
  // MiB to bytes: 16 becomes 16777216. The cast comes before the shift because the largest value
  // allowed, 1048576 MiB, is 2^40 bytes and does not fit in 32 bits.
  line->server.max_memory_bytes = static_cast<std::uint64_t>(line->max_memory_mib) << 20;
  // This check runs for the other commands too, although only the server takes the option, so the
  // field's initial value must itself be a valid network or they would all fail. The same holds
  // for `log_requests` below.
  if (!ParseNetwork(line->proxy_protocol_from, &line->server.proxy_from_address,
                    &line->server.proxy_from_mask)) {
    *error =
        "--proxy-protocol-from takes an IPv4 network A.B.C.D/N, not " + line->proxy_protocol_from;
    return false;
  }
  // The comparison is exact: "On" or "yes" is refused and not taken for either.
  if (line->log_requests != "on" && line->log_requests != "off") {
    *error = "--log-requests takes on or off, not " + line->log_requests;
    return false;
  }
  // An empty string stands for an option that was not given. That works for these two, while the
  // console's numeric options have defaults and cannot be told apart from ones that were typed, so
  // they pass without --http.
  if ((!line->http_token_file.empty() || !line->http_hosts.empty()) && line->http.empty()) {
    *error = "--http-token-file and --http-host go with --http ADDR:PORT";
    return false;
  }
  return true;
}

}  // namespace AdServer
