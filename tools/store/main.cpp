// quibex-store: inspects a client's storage folder without changing it.
#include <cstdio>
#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "cli/option_parser.h"
#include "cli/parse_epilogue.h"
#include "cli/pass_phrase_source.h"
#include "platform/clock.h"
#include "tools/store/storage_view.h"

namespace {

const char kIntro[] =
    "Usage: quibex-store list DIR\n"
    "  or:  quibex-store show DIR NAME [--json]\n"
    "  or:  quibex-store check DIR\n"
    "\n"
    "Inspects a client's storage folder: the zone cache, the banner file cache,\n"
    "the stored reports and the report list. The folder is only read, never\n"
    "written.\n";

const char kOutro[] =
    "Exit status:\n"
    "  0  done; for check: no problems\n"
    "  1  check found a problem\n"
    "  2  a bad command line, no pass phrase, or a folder or file that cannot be read\n"
    "\n"
    "Environment:\n"
    "  QUIBEX_PASSPHRASE  the shared pass phrase, when --passphrase-file is not given\n";

// What a command line names; --json and --passphrase-file go with every command.
struct Line {
  std::string folder;
  std::string name;
  std::string pass_phrase_file;
  bool json = false;
};

// Ties the options to the fields of `line`, which must therefore outlive the parsing. The three
// commands share `folder`, since one command line runs one command; `name` is filled by show alone
// and stays empty for the others.
void Describe(Line* line, Cli::OptionParser* parser) {
  // Arguments can show up in process listings and shell histories, so the option exists only to be
  // turned down with a hint at the two other ways.
  parser->Refuse("passphrase",
                 "the pass phrase is never taken on the command line: set QUIBEX_PASSPHRASE "
                 "or give --passphrase-file FILE");
  parser->Common()
      .Flag("json", &line->json, "show: JSON instead of text, for scripts")
      .Text("passphrase-file", &line->pass_phrase_file, "F",
            "read the pass phrase from the first line of F;\n"
            "otherwise it comes from QUIBEX_PASSPHRASE");
  parser
      ->Command("list",
                "every file of the folder: what it is, its size, whether it decrypts\n"
                "and parses with the pass phrase")
      .Positional("DIR", &line->folder);
  parser->Command("show", "the decoded content of one file")
      .Positional("DIR", &line->folder)
      .Positional("NAME", &line->name);
  parser
      ->Command("check",
                "report list lines without a stored report, stored reports not on the\n"
                "list, files that do not parse; exit status 1 when anything is wrong")
      .Positional("DIR", &line->folder);
}

// Returns 2 and not 1, because 1 is the answer of a check that ran and found something.
int Fail(const std::string& error) {
  std::fprintf(stderr, "quibex-store: %s\n", error.c_str());
  return 2;
}

// Written by length and not as a format, so a percent sign or a zero byte in the text does no
// harm.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Runs `command` ("list", "show" or "check") as `line` says; the exit status.
int Inspect(const std::string& command, const Line& line) {
  std::string error;
  std::string pass_phrase;
  // Read for every command before the folder is touched, so a missing pass phrase also ends list
  // and check with status 2.
  if (!Cli::ReadPassPhrase(line.pass_phrase_file, &pass_phrase, &error)) {
    return Fail(error);
  }
  // Has to come before the calls below: they take no pass phrase as an argument, yet decrypt
  // files.
  Transport::SetPassPhrase(pass_phrase);
  const std::string& folder = line.folder;
  if (command == "list") {
    std::vector<Inspector::FileStatus> files;
    if (!Inspector::ListFolder(folder, &files, &error)) return Fail(error);
    Print(Inspector::FormatList(files));
    return 0;
  }
  if (command == "show") {
    std::string out;
    // The time is taken once and handed in, so all items of a file are judged against the same
    // moment.
    if (!Inspector::ShowFile(folder, line.name, line.json, platform::CurrentSystemTime(), &out,
                             &error)) {
      return Fail(error);
    }
    Print(out);
    return 0;
  }
  // What is neither list nor show ends here, as check.
  std::vector<std::string> problems;
  if (!Inspector::CheckFolder(folder, &problems, &error)) return Fail(error);
  for (const std::string& problem : problems) Print(problem + "\n");
  if (problems.empty()) Print("no problems\n");
  // Problems go to the standard output like any result; a folder with a single stray file prints
  // one line and gives 1.
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Line line;
  Cli::OptionParser parser(kIntro, kOutro);
  // Must come before Parse, which knows only the commands and options described by then.
  Describe(&line, &parser);
  std::string error;
  const Cli::ParseResult result =
      parser.Parse(std::vector<std::string>(argv + 1, argv + argc), &error);
  const int status = Cli::FinishParse(result, "quibex-store", error, parser.Help());
  if (status != Cli::kRunLine) return status;
  return Inspect(parser.command(), line);
}
