#include "cli/option_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Cli {
namespace {

// The three shapes of command line the programs use.
enum class Shape {
  kDefaultAndCommand,  // a line without a command word, and "show DIR FILE"
  kCommandsOnly,       // "list DIR" or "show DIR FILE"; a command is required
  kNoCommands,         // options and one positional FILE
};

struct Program {
  explicit Program(Shape shape) : parser("usage: prog [options]\n", "More text.\n") {
    parser.Common().Flag("verbose", &verbose, "say more");
    parser.Refuse("secret", "secrets are never taken on the command line");
    if (shape == Shape::kNoCommands) {
      parser.Common().Positional("FILE", &file);
      return;
    }
    if (shape == Shape::kDefaultAndCommand) {
      parser.Command("")
          .Text("name", &name, "TEXT", "a name")
          .Integer("count", 1, 10, &count, "N", "how many,\n1 to 10 (default 5)");
    } else {
      parser.Command("list", "every file").Positional("DIR", &dir);
      parser.Command("find").Positional("DIR", &dir).Optional("FILE", &file);
    }
    parser.Command("show", "one file,\nin full")
        .Positional("DIR", &dir)
        .Positional("FILE", &file)
        .Integer("port", 0, 65535, &port);
  }

  // What was read, in one line, for comparing with a table's expectation.
  std::string Values() const {
    return "command=" + parser.command() + " verbose=" + std::to_string(verbose) + " name=" + name +
           " count=" + std::to_string(count) + " port=" + std::to_string(port) + " dir=" + dir +
           " file=" + file;
  }

  OptionParser parser;
  bool verbose = false;
  std::string name;
  int count = 5;
  std::uint16_t port = 0;
  std::string dir;
  std::string file;
};

struct Case {
  Shape shape;
  std::vector<std::string> args;
  ParseResult result;
  // kRun: Values() after the parse; kError: a part of the error.
  std::string expected;
};

const Shape kBoth = Shape::kDefaultAndCommand;
const Shape kCommands = Shape::kCommandsOnly;
const Shape kPlain = Shape::kNoCommands;
const ParseResult kRun = ParseResult::kRun;
const ParseResult kHelp = ParseResult::kHelp;
const ParseResult kVersion = ParseResult::kVersion;
const ParseResult kError = ParseResult::kError;

const Case kCases[] = {
    // Lines that are read.
    {kBoth, {}, kRun, "command= verbose=0 name= count=5 port=0 dir= file="},
    {kBoth,
     {"--name", "a", "--count", "3"},
     kRun,
     "command= verbose=0 name=a count=3 port=0 dir= file="},
    {kBoth,
     {"--name=a=b", "--count=10"},
     kRun,
     "command= verbose=0 name=a=b count=10 port=0 dir= file="},
    {kBoth,
     {"--count", "2", "--count", "1"},
     kRun,
     "command= verbose=0 name= count=1 port=0 dir= file="},
    {kBoth,
     {"--name", "--verbose"},
     kRun,
     "command= verbose=0 name=--verbose count=5 port=0 dir= file="},
    {kBoth, {"--name", "-h"}, kRun, "command= verbose=0 name=-h count=5 port=0 dir= file="},
    {kBoth,
     {"--verbose", "show", "d", "f"},
     kRun,
     "command=show verbose=1 name= count=5 port=0 dir=d file=f"},
    {kBoth,
     {"show", "d", "--verbose", "f", "--port", "65535"},
     kRun,
     "command=show verbose=1 name= count=5 port=65535 dir=d file=f"},
    {kBoth, {"show", "-", "-x"}, kRun, "command=show verbose=0 name= count=5 port=0 dir=- file=-x"},
    {kCommands,
     {"--verbose", "list", "d"},
     kRun,
     "command=list verbose=1 name= count=5 port=0 dir=d file="},
    {kPlain, {"f", "--verbose"}, kRun, "command= verbose=1 name= count=5 port=0 dir= file=f"},
    // Help and version, wherever they come, unless an error comes first.
    {kBoth, {"--help", "--bogus"}, kHelp, ""},
    {kBoth, {"show", "d", "-h"}, kHelp, ""},
    {kCommands, {"--help"}, kHelp, ""},
    {kBoth, {"--bogus", "--help"}, kError, "unknown option: --bogus"},
    {kBoth, {"show", "d", "--version", "--bogus"}, kVersion, ""},
    {kPlain, {"--version", "--help"}, kVersion, ""},
    {kBoth, {"--count", "0", "--version"}, kError, "bad value for --count"},
    // Numbers: whole, decimal, in range, nothing around them.
    {kBoth, {"--count", "0"}, kError, "bad value for --count: \"0\" (a whole number from 1 to 10)"},
    {kBoth, {"--count", "11"}, kError, "bad value for --count: \"11\""},
    {kBoth, {"--count", "3x"}, kError, "bad value for --count: \"3x\""},
    {kBoth, {"--count", " 3"}, kError, "bad value for --count"},
    {kBoth, {"--count", "+3"}, kError, "bad value for --count"},
    {kBoth, {"--count", "0x3"}, kError, "bad value for --count"},
    {kBoth, {"--count", "1.0"}, kError, "bad value for --count"},
    {kBoth, {"--count", "99999999999999999999"}, kError, "bad value for --count"},
    {kBoth, {"show", "d", "f", "--port", "-1"}, kError, "from 0 to 65535"},
    {kBoth, {"show", "d", "f", "--port", "65536"}, kError, "from 0 to 65535"},
    // Values missing or not wanted.
    {kBoth, {"--count"}, kError, "missing value for --count"},
    {kBoth, {"--count="}, kError, "missing value for --count"},
    {kBoth, {"--name", ""}, kError, "missing value for --name"},
    {kBoth, {"--verbose=yes"}, kError, "--verbose takes no value"},
    // Options and words that do not belong.
    {kBoth, {"--colour", "red"}, kError, "unknown option: --colour"},
    {kBoth, {"--"}, kError, "unknown option: --"},
    {kBoth, {"show", "d", "f", "--name", "n"}, kError, "--name does not go with show"},
    {kBoth, {"--port", "1", "show", "d", "f"}, kError, "--port goes only with show"},
    {kBoth, {"--name", "n", "show", "d", "f"}, kError, "unexpected argument: show"},
    {kBoth, {"stray"}, kError, "unexpected argument: stray"},
    {kBoth, {"show", "d"}, kError, "show: missing FILE"},
    {kBoth, {"show", "d", "f", "g"}, kError, "unexpected argument: g"},
    {kCommands, {}, kError, "no command"},
    {kCommands, {"--verbose"}, kError, "no command"},
    {kCommands, {"frob", "d"}, kError, "unknown command: frob"},
    {kCommands, {"list"}, kError, "list: missing DIR"},
    // An optional positional argument, given or left out.
    {kCommands, {"find", "d"}, kRun, "command=find verbose=0 name= count=5 port=0 dir=d file="},
    {kCommands,
     {"find", "d", "f"},
     kRun,
     "command=find verbose=0 name= count=5 port=0 dir=d file=f"},
    {kCommands, {"find"}, kError, "find: missing DIR"},
    {kCommands, {"find", "d", "f", "g"}, kError, "unexpected argument: g"},
    {kPlain, {}, kError, "missing FILE"},
    {kPlain, {"f", "g"}, kError, "unexpected argument: g"},
    // Refused options, with or without a value, wherever they come.
    {kBoth, {"--secret", "hunter2"}, kError, "secrets are never taken"},
    {kBoth, {"show", "d", "f", "--secret=hunter2"}, kError, "secrets are never taken"},
    {kPlain, {"--secret"}, kError, "secrets are never taken"},
    // Nor as the value another option takes, where its error would quote it.
    {kBoth, {"show", "d", "f", "--port", "--secret=hunter2"}, kError, "secrets are never taken"},
};

TEST(OptionParserTest, ReadsTheTableOfLines) {
  for (const Case& c : kCases) {
    std::string line;
    for (const std::string& arg : c.args) line += "[" + arg + "]";
    SCOPED_TRACE(line);
    Program program(c.shape);
    std::string error;
    const ParseResult result = program.parser.Parse(c.args, &error);
    ASSERT_EQ(result, c.result) << error;
    if (result == kRun) {
      EXPECT_EQ(program.Values(), c.expected);
    } else if (result == kError) {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
      EXPECT_EQ(error.find("hunter2"), std::string::npos) << "a refused value was repeated";
    }
  }
}

TEST(OptionParserTest, ForgetsTheCommandOfAnEarlierLine) {
  Program program(kBoth);
  std::string error;
  ASSERT_EQ(program.parser.Parse({"show", "d", "f"}, &error), kRun);
  ASSERT_EQ(program.parser.Parse({}, &error), kRun);
  EXPECT_EQ(program.parser.command(), "");
}

TEST(OptionParserTest, HelpListsCommandsAndDocumentedOptionsInColumns) {
  EXPECT_EQ(Program(kBoth).parser.Help(),
            "usage: prog [options]\n"
            "\n"
            "Commands:\n"
            "  show  one file,\n"
            "        in full\n"
            "\n"
            "Options:\n"
            "  --verbose    say more\n"
            "  --name TEXT  a name\n"
            "  --count N    how many,\n"
            "               1 to 10 (default 5)\n"
            "  --help       this text\n"
            "  --version    the program's name and version\n"
            "\n"
            "More text.\n");
  // Without commands there is no command table; --help and --version are
  // always there.
  OptionParser bare("usage: bare\n", "");
  bool flag = false;
  bare.Common().Flag("quiet", &flag);
  EXPECT_EQ(bare.Help(),
            "usage: bare\n"
            "\n"
            "Options:\n"
            "  --help     this text\n"
            "  --version  the program's name and version\n");
}

}  // namespace
}  // namespace Cli
