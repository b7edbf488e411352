// quibex-store: inspects a client's storage folder without changing it.
#include <cstdio>
#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "platform/clock.h"
#include "tools/store/storage_view.h"
#include "tools/support/pass_phrase_source.h"

namespace {

const char kUsage[] =
    "usage: quibex-store list DIR\n"
    "       quibex-store show DIR NAME [--json]\n"
    "       quibex-store check DIR\n"
    "\n"
    "  list   every file of the folder: what it is, its size, whether it decrypts\n"
    "         and parses with the pass phrase\n"
    "  show   the decoded content of one file (--json for scripts)\n"
    "  check  report list lines without a stored report, stored reports not on the\n"
    "         list, files that do not parse; exit status 1 when anything is wrong\n"
    "\n"
    "The pass phrase comes from QUIBEX_PASSPHRASE or --passphrase-file FILE.\n"
    "The folder is only read.\n";

int Usage(const std::string& error) {
  std::fprintf(stderr, "quibex-store: %s\n%s", error.c_str(), kUsage);
  return 2;
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "quibex-store: %s\n", error.c_str());
  return 2;
}

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  std::string pass_phrase_file;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--passphrase-file" && i + 1 < argc) {
      pass_phrase_file = argv[++i];
    } else if (arg.compare(0, 2, "--") == 0) {
      return Usage("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return Usage("no command");
  const std::string& command = words[0];
  const std::size_t wanted = command == "show" ? 3 : 2;
  if ((command != "list" && command != "show" && command != "check") || words.size() != wanted) {
    return Usage("bad command line");
  }
  std::string pass_phrase;
  std::string error;
  if (!ToolSupport::ReadPassPhrase(pass_phrase_file, &pass_phrase, &error)) return Fail(error);
  Transport::SetPassPhrase(pass_phrase);

  const std::string& folder = words[1];
  if (command == "list") {
    std::vector<Inspector::FileStatus> files;
    if (!Inspector::ListFolder(folder, &files, &error)) return Fail(error);
    Print(Inspector::FormatList(files));
    return 0;
  }
  if (command == "show") {
    std::string out;
    if (!Inspector::ShowFile(folder, words[2], json, platform::CurrentSystemTime(), &out, &error)) {
      return Fail(error);
    }
    Print(out);
    return 0;
  }
  std::vector<std::string> problems;
  if (!Inspector::CheckFolder(folder, &problems, &error)) return Fail(error);
  for (const std::string& problem : problems) Print(problem + "\n");
  if (problems.empty()) Print("no problems\n");
  return problems.empty() ? 0 : 1;
}
