// The command-line reader shared by the programs.
//
// A program describes its line once: the options every line takes, and
// optionally commands (a first word such as "reports" or "list") with options
// and positional arguments of their own. The same description reads the
// arguments and writes the --help text.
//
//   --name VALUE, --name=VALUE   an option with a value (never empty)
//   --name                       a flag
//   WORD                         a positional argument or, first, a command
//   --help, -h                   help: wins over anything that follows it
//   --version                    the version: likewise
//
// An option given twice keeps its last value. Options common to every line
// may come before or after the command word; a command's own options only
// after it.
//
// Thread safety: none; a parser and the values it writes belong to one thread.
// The parser keeps the pointers it is given: they must outlive Parse.
#ifndef QUIBEX_CLI_OPTION_PARSER_H_
#define QUIBEX_CLI_OPTION_PARSER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Cli {

// The options and positional arguments of one kind of line.
class OptionSet {
 public:
  // Each adder takes the option's name without the leading "--"; `value_name`
  // and `help` make its row of the --help table (no row when `help` is empty;
  // a "\n" in `help` continues it on the next line).

  // `--name` sets `*value` to true; `--name=...` is an error.
  OptionSet& Flag(const std::string& name, bool* value, const std::string& help = "");

  // `--name TEXT` stores TEXT in `*value`.
  OptionSet& Text(const std::string& name, std::string* value, const std::string& value_name = "",
                  const std::string& help = "");

  // `--name N` stores N, a decimal whole number from `low` to `high`, in
  // `*value`; both bounds must fit in T. Signs other than a leading "-",
  // spaces and anything after the digits are errors.
  template <typename T>
  OptionSet& Integer(const std::string& name, long long low, long long high, T* value,
                     const std::string& value_name = "", const std::string& help = "") {
    static_assert(std::is_integral<T>::value, "Integer needs an integer type");
    return AddInteger(
        name, low, high, [value](long long n) { *value = static_cast<T>(n); }, value_name, help);
  }

  // The next positional argument, required, stored in `*value`. `name`
  // (for example "DIR") names it in errors. On the common set only when
  // the program has no commands.
  OptionSet& Positional(const std::string& name, std::string* value);
  // The same, but it may be left out (`*value` then stays as it was); only
  // after the required ones.
  OptionSet& Optional(const std::string& name, std::string* value);

 private:
  friend class OptionParser;

  struct Option {
    std::string name;
    std::string value_name;
    std::string help;
    bool takes_value = false;
    // Stores the value; false, with `*error`, when it does not convert.
    std::function<bool(const std::string& value, std::string* error)> store;
  };
  struct Argument {
    std::string name;
    std::string* value;
    bool required = true;
  };

  OptionSet& AddInteger(const std::string& name, long long low, long long high,
                        std::function<void(long long)> store, const std::string& value_name,
                        const std::string& help);
  const Option* Find(const std::string& name) const;

  std::vector<Option> options_;
  std::vector<Argument> arguments_;
};

enum class ParseResult {
  kRun,      // the line was read; the values are set
  kHelp,     // --help or -h: print Help() and stop
  kVersion,  // --version: print VersionText (cli/version.h) and stop
  kError,    // a bad line: report the error and Help(), exit with status 2
};

class OptionParser {
 public:
  // The --help text is laid out as a manual page: `intro` (usage lines,
  // what the program does), the table of commands under "Commands:" (left
  // out when there are none), the table of options under "Options:" (the
  // documented ones, then --help and --version), and `outro` (further
  // sections, each led by a heading such as "Environment:" at the start of
  // a line), separated by empty lines.
  OptionParser(std::string intro, std::string outro);
  OptionParser(const OptionParser&) = delete;
  OptionParser& operator=(const OptionParser&) = delete;
  ~OptionParser();

  // Options taken by every line.
  OptionSet& Common() { return common_; }

  // The line led by the word `name`; `help` makes its row of the command
  // table. The name "" is the line without a command word; without one, a
  // program that has commands requires one.
  OptionSet& Command(const std::string& name, const std::string& help = "");

  // `--name` and `--name=...` fail with `message`: for values that must not be
  // given on a command line. The value is never repeated in an error.
  void Refuse(const std::string& name, const std::string& message);

  // Reads the arguments after the program's name. kError comes with `*error`
  // naming the offending argument; the values read up to it may be set.
  ParseResult Parse(const std::vector<std::string>& args, std::string* error);

  // The command word the last Parse read; "" when none.
  const std::string& command() const { return command_; }

  std::string Help() const;

 private:
  struct NamedSet {
    std::string name;
    std::string help;
    std::unique_ptr<OptionSet> set;
  };
  struct Refusal {
    std::string name;
    std::string message;
  };
  const NamedSet* FindCommand(const std::string& name) const;
  // Reads the option at `args[*i]` (and its value, moving `*i` past it) into
  // `*chosen`'s set or the common one; an option of the line without a command
  // word chooses that line when none is chosen yet.
  bool ReadOption(const std::vector<std::string>& args, std::size_t* i, const NamedSet** chosen,
                  std::string* error) const;
  std::string UnknownOption(const std::string& name, const NamedSet* chosen) const;
  // True, with the refusal's message in `*error`, when `arg` is a refused
  // option ("--name" or "--name=...").
  bool Refused(const std::string& arg, std::string* error) const;

  std::string intro_;
  std::string outro_;
  OptionSet common_;
  std::vector<NamedSet> commands_;
  std::vector<Refusal> refusals_;
  std::string command_;
};

}  // namespace Cli

#endif  // QUIBEX_CLI_OPTION_PARSER_H_
