#include "tools/sample_host/host_options.h"

#include <cerrno>
#include <cstdlib>

namespace SampleHost {
namespace {

bool ToNumber(const std::string& text, long low, long high, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  *value = static_cast<int>(n);
  return true;
}

}  // namespace

const char* HostUsageText() {
  return "usage: quibex-host [options]\n"
         "\n"
         "Loads the plug-in with the host module, as a game host does, and plays a\n"
         "round of games with a banner showing before and after each. Prints one line\n"
         "per event (the plug-in's log lines, each banner that reaches the memory\n"
         "store, each showing) and a summary. The plug-in's settings (pass phrase, ad\n"
         "server, storage folder) come from quibex.ini and QUIBEX_PASSPHRASE,\n"
         "QUIBEX_SERVER, QUIBEX_LOCAL_PORT and QUIBEX_DATA_DIR.\n"
         "\n"
         "  --plugin FILE        the plug-in module (default: beside this program)\n"
         "  --ini PATH           quibex.ini, or the folder that holds it (default: .)\n"
         "  --page N             the host's page number (default 0)\n"
         "  --games N            games to play, 1 to 1000 (default 1)\n"
         "  --game-time MS       length of a game between its showings (default 200)\n"
         "  --banner-time S      banner time in seconds, 1 to 100, instead of the\n"
         "                       INI's \"bannertime\"\n"
         "  --click-after N      click the banner at the Nth sample of each showing\n"
         "  --banner-wait S      wait at most S seconds for a showing's banner to\n"
         "                       arrive before starting it anyway (default 30)\n"
         "  --client-data TEXT   the host's client data for InitQuibex\n"
         "  --save-banners DIR   write the received banner files into DIR\n"
         "  --log FILE           append the plug-in's log lines to FILE as well\n"
         "  --help               this text\n"
         "\n"
         "Exit status: 0 after a full round, 1 when the plug-in could not be loaded\n"
         "or did not start, 2 for a bad command line.\n";
}

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options,
                      std::string* error) {
  *options = HostOptions();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    }
    if (arg.compare(0, 12, "--passphrase") == 0) {
      *error = "the pass phrase is never taken on the command line: set QUIBEX_PASSPHRASE";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = "unknown option or missing value: " + arg;
      return false;
    }
    const std::string& value = args[++i];
    bool ok = true;
    if (arg == "--plugin") {
      options->plugin = value;
    } else if (arg == "--ini") {
      options->ini = value;
    } else if (arg == "--client-data") {
      options->client_data = value;
    } else if (arg == "--save-banners") {
      options->save_banners = value;
    } else if (arg == "--log") {
      options->log_file = value;
    } else if (arg == "--page") {
      ok = ToNumber(value, -1000000, 1000000, &options->page);
    } else if (arg == "--games") {
      ok = ToNumber(value, 1, 1000, &options->games);
    } else if (arg == "--game-time") {
      ok = ToNumber(value, 0, 3600000, &options->game_time_ms);
    } else if (arg == "--banner-time") {
      ok = ToNumber(value, 1, 100, &options->banner_time_s);
    } else if (arg == "--click-after") {
      ok = ToNumber(value, 1, 1000000, &options->click_after);
    } else if (arg == "--banner-wait") {
      ok = ToNumber(value, 0, 3600, &options->banner_wait_s);
    } else {
      *error = "unknown option: " + arg;
      return false;
    }
    if (!ok || value.empty()) {
      *error = "bad value for " + arg;
      *error += ": \"" + value + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace SampleHost
