// quibex-host: the sample host. See host_options.cpp for the usage.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/parse_epilogue.h"
#include "platform/terminal.h"
#include "tools/sample_host/event_printer.h"
#include "tools/sample_host/host_options.h"
#include "tools/sample_host/host_session.h"

namespace {

// The plug-in's file: beside this program, as the build lays it out, or in
// the folder above, as the packages do (the sample host in samples/). A bare
// name when the program was started without a folder (the Windows loader
// then looks beside the program first).
std::string DefaultPlugin(const char* program) {
  const std::string path = program != nullptr ? program : "";
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return QUIBEX_PLUGIN_FILE_NAME;
  const std::string folder = path.substr(0, slash + 1);
  std::string beside = folder + QUIBEX_PLUGIN_FILE_NAME;
  std::string above = folder + ".." + path[slash] + QUIBEX_PLUGIN_FILE_NAME;
  std::error_code error;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(above, error)) {
    return above;
  }
  return beside;
}

}  // namespace

int main(int argc, char** argv) {
  SampleHost::HostOptions options;
  std::string error;
  const bool parsed = SampleHost::ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc),
                                                   &options, &error);
  const int line_status = Cli::FinishParse(parsed ? options.parse : Cli::ParseResult::kError,
                                           "quibex-host", error, SampleHost::HostUsageText());
  if (line_status != Cli::kRunLine) return line_status;
  SampleHost::EventPrinter printer(stdout, platform::IsTerminal(stdout));
  printer.Start();
  int status;
  {
    SampleHost::HostSession session(options, DefaultPlugin(argc > 0 ? argv[0] : nullptr), &printer);
    status = session.Run();
  }
  printer.Stop();
  return status;
}
