// The command line of quibex-host, the sample host.
//
//   quibex-host [options]
//
// The pass phrase, the ad server and the storage folder come from the
// plug-in's own settings (quibex.ini and the QUIBEX_* environment), never
// from this command line.
//
// Thread safety: stateless.
#ifndef QUIBEX_TOOLS_SAMPLE_HOST_HOST_OPTIONS_H_
#define QUIBEX_TOOLS_SAMPLE_HOST_HOST_OPTIONS_H_

#include <string>
#include <vector>

#include "cli/option_parser.h"

namespace SampleHost {

struct HostOptions {
  Cli::ParseResult parse = Cli::ParseResult::kRun;  // kHelp, kVersion: print that instead
  std::string plugin;      // the plug-in module; empty: beside the program or one folder up
  std::string ini = ".";   // quibex.ini, or the folder that holds it
  int page = 0;            // the host's page number
  int games = 1;           // games played, each with a showing before and after
  int game_time_ms = 200;  // how long one game lasts between its showings
  int banner_time_s = 0;   // 0: as quibex.ini says; else overrides "bannertime"
  int click_after = 0;     // 0: never; else a click at the Nth sample of a showing
  int banner_wait_s = 30;  // how long a showing waits for its banner to arrive
  std::string client_data = "quibex-host";
  std::string save_banners;  // folder for the received banner files; empty: none
  std::string log_file;      // the host module's own log of the plug-in's lines
};

// Reads the arguments after the program name: `options->parse` says whether
// --help or --version came first. False, with `*error`, for an
// unknown option or argument, a missing or empty value, a number out of range
// or an attempt to give the pass phrase.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options,
                      std::string* error);

// The text of --help.
std::string HostUsageText();

}  // namespace SampleHost

#endif  // QUIBEX_TOOLS_SAMPLE_HOST_HOST_OPTIONS_H_
