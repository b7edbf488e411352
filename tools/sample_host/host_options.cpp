/*
 * Holds the one description of the program's options and uses it twice: to print the help text and
 * to parse a command line. Describe binds each option to a field of a HostOptions, so a parse
 * writes straight into the caller's struct, and a field whose option is absent keeps its member
 * default. An option added to Describe therefore appears in the help and in the parser together.
 */
#include "tools/sample_host/host_options.h"

#include "cli/option_parser.h"
#include "cli/parse_epilogue.h"

namespace SampleHost {
namespace {

const char kIntro[] =
    "Usage: quibex-host [options]\n"
    "\n"
    "Loads the plug-in with the host module, as a game host does, and plays a\n"
    "round of games with a banner showing before and after each. Prints one line\n"
    "per event (the plug-in's log lines, each banner that reaches the memory\n"
    "store, each showing) and a summary. The plug-in's settings come from\n"
    "quibex.ini and the environment.\n";

const char kOutro[] =
    "Exit status:\n"
    "  0  a full round was played\n"
    "  1  the plug-in could not be loaded or did not start, or a showing never ended\n"
    "  2  a bad command line\n"
    "\n"
    "Environment:\n"
    "  QUIBEX_PASSPHRASE  the shared pass phrase; without it the plug-in stays idle\n"
    "  QUIBEX_SERVER      the ad server, host or host:port (wins over quibex.ini)\n"
    "  QUIBEX_LOCAL_PORT  the port of the local endpoint, tried first (default 9091)\n"
    "  QUIBEX_DATA_DIR    the plug-in's storage folder\n";

// The options, read into `*options`.
void Describe(HostOptions* options, Cli::OptionParser* parser) {
  // One message serves both spellings. It names the environment variable to use instead and holds
  // nothing of what the user typed.
  const char refused[] =
      "the pass phrase is never taken on the command line: set QUIBEX_PASSPHRASE";
  parser->Refuse("passphrase", refused);
  parser->Refuse("passphrase-file", refused);
  // The lower limit of 1 for banner-time and click-after keeps 0 free: in HostOptions 0 means that
  // the option was not given, so a typed 0 is refused rather than taken for that.
  parser->Common()
      .Text("plugin", &options->plugin, "FILE",
            "the plug-in module (default: beside this program, or one folder up)")
      .Text("ini", &options->ini, "PATH", "quibex.ini, or the folder that holds it (default: .)")
      .Integer("page", -1000000, 1000000, &options->page, "N", "the host's page number (default 0)")
      .Integer("games", 1, 1000, &options->games, "N", "games to play, 1 to 1000 (default 1)")
      .Integer("game-time", 0, 3600000, &options->game_time_ms, "MS",
               "length of a game between its showings (default 200)")
      .Integer("banner-time", 1, 100, &options->banner_time_s, "S",
               "banner time in seconds, 1 to 100, instead of the\n"
               "INI's \"bannertime\"")
      .Integer("click-after", 1, 1000000, &options->click_after, "N",
               "click the banner at the Nth sample of each showing")
      .Integer("banner-wait", 0, 3600, &options->banner_wait_s, "S",
               "wait at most S seconds for a showing's banner to\n"
               "arrive before starting it anyway (default 30)")
      .Text("client-data", &options->client_data, "TEXT", "the host's client data for InitQuibex")
      .Text("save-banners", &options->save_banners, "DIR",
            "write the received banner files into DIR")
      .Text("log", &options->log_file, "FILE", "append the plug-in's log lines to FILE as well");
}

}  // namespace

std::string HostUsageText() { return Cli::UsageText<HostOptions>(kIntro, kOutro, Describe); }

// True covers --help and --version as well as a normal run, so the caller must look at
// options->parse before starting a session.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options,
                      std::string* error) {
  *options = HostOptions();
  // The struct is reset first, so one used for an earlier parse carries nothing over. The parser
  // then holds pointers into *options, which must stay in place until Parse returns.
  Cli::OptionParser parser(kIntro, kOutro);
  Describe(options, &parser);
  options->parse = parser.Parse(args, error);
  return options->parse != Cli::ParseResult::kError;
}

}  // namespace SampleHost
