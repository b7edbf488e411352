// The command line of quibex-server.
//
//   quibex-server [--zone FILE --banners DIR] --db FILE|URI [options]   serve
//   quibex-server reports --db FILE|URI [--csv]                      recorded displays
//   quibex-server banners add NAME FILE | remove NAME | list --db FILE|URI
//   quibex-server zones import FILE [--banners DIR] | export | set ZONE FILE
//                       | show [ZONE] | history [--limit N]  --db FILE|URI
//                                                 the campaigns in the store
//
// The pass phrase comes from QUIBEX_PASSPHRASE or --passphrase-file FILE,
// never from the command line.
//
// Thread safety: stateless.
#ifndef QUIBEX_SERVER_COMMAND_LINE_H_
#define QUIBEX_SERVER_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "cli/option_parser.h"
#include "server/core/server_options.h"

namespace AdServer {

struct CommandLine {
  enum class Action { kServe, kReports, kCampaign };
  Cli::ParseResult parse = Cli::ParseResult::kRun;  // kHelp, kVersion: print that instead
  Action action = Action::kServe;
  ServerOptions server;
  std::string zone_file;
  std::string banner_folder;
  std::string database;
  std::string pass_phrase_file;
  std::string http;                 // the console's ADDR:PORT; empty: no console
  std::string http_token_file;      // the console's access token
  std::string http_hosts;           // the console's host names, split by commas
  int http_session_minutes = 720;   // how long a console sign-in lasts
  bool http_secure_cookie = false;  // the session cookie only over https (behind TLS)
  int http_timeout_s = 5;           // the console's read, write and idle time-outs
  int http_refresh_s = 10;          // how often the console's page refreshes
  int max_memory_mib = 512;         // the memory budget (server.max_memory_bytes)
  std::string log_requests = "on";  // "on" or "off": a log line per request
  bool LogRequests() const { return log_requests == "on"; }
  // This instance's name in the database's session list (application_name);
  // empty: "quibex-server:PORT".
  std::string name;
  std::string proxy_protocol_from = "127.0.0.1/32";  // server.proxy_from_*
  bool csv = false;
  // kCampaign: the command ("banners add", "zones show", ...), its NAME or
  // ZONE and its FILE where it takes them (empty otherwise), and how many
  // changes "zones history" prints.
  std::string campaign;
  std::string campaign_name;
  std::string campaign_file;
  int history_limit = 20;
};

// Reads the arguments after the program name: `line->parse` says whether
// --help or --version came first. False, with `*error`, for an
// unknown option, a missing or empty value, a value that is not a number in
// range, an option given on the command line it does not go with, or a
// required option left out.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error);

// The text of --help.
std::string UsageText();

}  // namespace AdServer

#endif  // QUIBEX_SERVER_COMMAND_LINE_H_
