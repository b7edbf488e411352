// quibex-sample-zone DIR: writes a sample zone for quibex-server, DIR/sample.zone
// and its banner files in DIR/banners.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/option_parser.h"
#include "cli/parse_epilogue.h"
#include "tools/sample_host/sample_zone.h"

namespace {

const char kIntro[] =
    "Usage: quibex-sample-zone [--campaign] DIR\n"
    "\n"
    "Writes a sample zone for quibex-server: DIR/sample.zone, the main zone with a\n"
    "banner for each of the plug-in's four places, valid from a day before the\n"
    "server reads it to a year after, and the four banner files (bitmaps) in\n"
    "DIR/banners. Folders are created when missing; files are replaced.\n"
    "\n"
    "With --campaign it also writes a change to make to the zone while the server\n"
    "runs: DIR/campaign.zone, the main zone with a fifth banner for the paid game\n"
    "before, and that banner's file, DIR/banners/campaign_before.bmp.\n";

const char kOutro[] =
    "Exit status:\n"
    "  0  the zone was written\n"
    "  1  a file could not be written\n"
    "  2  a bad command line\n";

}  // namespace

// The parser keeps the addresses of `folder` and `campaign` and fills them in Parse, so both are
// declared before it and read only afterwards.
int main(int argc, char** argv) {
  std::string folder;
  bool campaign = false;
  Cli::OptionParser parser(kIntro, kOutro);
  parser.Common()
      .Flag("campaign", &campaign, "also write the campaign change (see above)")
      .Positional("DIR", &folder);
  std::string error;
  const Cli::ParseResult result =
      parser.Parse(std::vector<std::string>(argv + 1, argv + argc), &error);
  const int status = Cli::FinishParse(result, "quibex-sample-zone", error, parser.Help());
  // Any status but kRunLine means that the command line is already dealt with, and it becomes the
  // exit status; no file is written then.
  if (status != Cli::kRunLine) return status;
  // The sample zone goes first and the campaign is tried only after it succeeded, because
  // campaign.zone names banner files that the first call writes. Whichever call fails has set
  // `error`, so one message serves both.
  if (!SampleHost::WriteSampleZone(folder, &error) ||
      (campaign && !SampleHost::WriteCampaign(folder, &error))) {
    std::fprintf(stderr, "quibex-sample-zone: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
