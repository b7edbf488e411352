#include "cli/parse_epilogue.h"

#include "cli/version.h"

namespace Cli {

int FinishParse(ParseResult result, const std::string& program, const std::string& error,
                const std::string& usage, std::FILE* out, std::FILE* err) {
  switch (result) {
    case ParseResult::kHelp:
      std::fputs(usage.c_str(), out);
      return 0;
    case ParseResult::kVersion:
      std::fputs(VersionText(program).c_str(), out);
      return 0;
    case ParseResult::kError:
      std::fprintf(err, "%s: %s\n%s", program.c_str(), error.c_str(), usage.c_str());
      return 2;
    case ParseResult::kRun:
      break;
  }
  return kRunLine;
}

}  // namespace Cli
