// What every program does once its command line is read, so that all of
// them end it alike: --help prints the usage text on standard output and
// --version the version text, both for exit status 0; a bad line prints
// "PROGRAM: ERROR" and the usage text on standard error, for exit status 2;
// a line to run goes on.
//
// Thread safety: stateless; writes to the given streams.
#ifndef QUIBEX_CLI_PARSE_EPILOGUE_H_
#define QUIBEX_CLI_PARSE_EPILOGUE_H_

#include <cstdio>
#include <string>

#include "cli/option_parser.h"

namespace Cli {

// What FinishParse returns for a line to run.
constexpr int kRunLine = -1;

// Prints what `result` asks for (`error` for kError, `usage` for kHelp and
// kError) and returns the exit status, or kRunLine for kRun.
int FinishParse(ParseResult result, const std::string& program, const std::string& error,
                const std::string& usage, std::FILE* out = stdout, std::FILE* err = stderr);

// The --help text of a program whose options `describe(&line, &parser)`
// sets out, read into a scratch Line that nothing uses.
template <typename Line, typename Describe>
std::string UsageText(const char* intro, const char* outro, const Describe& describe) {
  Line unused;
  OptionParser parser(intro, outro);
  describe(&unused, &parser);
  return parser.Help();
}

}  // namespace Cli

#endif  // QUIBEX_CLI_PARSE_EPILOGUE_H_
