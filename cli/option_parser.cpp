#include "cli/option_parser.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

namespace Cli {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Whole decimal number, nothing before or after it.
bool ToInteger(const std::string& text, long long low, long long high, long long* value) {
  const char* end = text.data() + text.size();
  long long n = 0;
  const std::from_chars_result read = std::from_chars(text.data(), end, n);
  if (read.ec != std::errc() || read.ptr != end || n < low || n > high) return false;
  *value = n;
  return true;
}

// Two spaces, the labels in one column, two spaces, the help; help lines
// after the first start under the first.
std::string Table(const Rows& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  const std::string indent(2 + width + 2, ' ');
  std::string text;
  for (const auto& row : rows) {
    text += "  " + row.first + std::string(width - row.first.size() + 2, ' ');
    std::size_t start = 0;
    for (;;) {
      const std::size_t stop = row.second.find('\n', start);
      text += row.second.substr(start, stop - start) + "\n";
      if (stop == std::string::npos) break;
      start = stop + 1;
      text += indent;
    }
  }
  return text;
}

}  // namespace

OptionSet& OptionSet::Flag(const std::string& name, bool* value, const std::string& help) {
  Option option;
  option.name = name;
  option.help = help;
  option.store = [value](const std::string&, std::string*) {
    *value = true;
    return true;
  };
  options_.push_back(std::move(option));
  return *this;
}

OptionSet& OptionSet::Text(const std::string& name, std::string* value,
                           const std::string& value_name, const std::string& help) {
  Option option;
  option.name = name;
  option.value_name = value_name;
  option.help = help;
  option.takes_value = true;
  option.store = [value](const std::string& text, std::string*) {
    *value = text;
    return true;
  };
  options_.push_back(std::move(option));
  return *this;
}

OptionSet& OptionSet::AddInteger(const std::string& name, long long low, long long high,
                                 std::function<void(long long)> store,
                                 const std::string& value_name, const std::string& help) {
  Option option;
  option.name = name;
  option.value_name = value_name;
  option.help = help;
  option.takes_value = true;
  option.store = [name, low, high, store = std::move(store)](const std::string& text,
                                                             std::string* error) {
    long long n = 0;
    if (!ToInteger(text, low, high, &n)) {
      *error = "bad value for --" + name + ": \"" + text + "\" (a whole number from " +
               std::to_string(low) + " to " + std::to_string(high) + ")";
      return false;
    }
    store(n);
    return true;
  };
  options_.push_back(std::move(option));
  return *this;
}

OptionSet& OptionSet::Positional(const std::string& name, std::string* value) {
  arguments_.push_back(Argument{name, value, true});
  return *this;
}

OptionSet& OptionSet::Optional(const std::string& name, std::string* value) {
  arguments_.push_back(Argument{name, value, false});
  return *this;
}

const OptionSet::Option* OptionSet::Find(const std::string& name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

OptionParser::OptionParser(std::string intro, std::string outro)
    : intro_(std::move(intro)), outro_(std::move(outro)) {}

OptionParser::~OptionParser() = default;

OptionSet& OptionParser::Command(const std::string& name, const std::string& help) {
  commands_.push_back(NamedSet{name, help, std::make_unique<OptionSet>()});
  return *commands_.back().set;
}

void OptionParser::Refuse(const std::string& name, const std::string& message) {
  refusals_.push_back(Refusal{name, message});
}

const OptionParser::NamedSet* OptionParser::FindCommand(const std::string& name) const {
  for (const NamedSet& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

ParseResult OptionParser::Parse(const std::vector<std::string>& args, std::string* error) {
  command_.clear();
  const NamedSet* unnamed = FindCommand("");
  const NamedSet* chosen = nullptr;
  std::size_t filled = 0;  // positional arguments read
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return ParseResult::kHelp;
    if (arg == "--version") return ParseResult::kVersion;
    if (arg.compare(0, 2, "--") == 0) {
      if (!ReadOption(args, &i, &chosen, error)) return ParseResult::kError;
      continue;
    }
    if (chosen == nullptr && !commands_.empty()) {
      const NamedSet* named = arg.empty() ? nullptr : FindCommand(arg);
      if (named != nullptr) {
        chosen = named;
        continue;
      }
      if (unnamed == nullptr) {
        *error = "unknown command: " + arg;
        return ParseResult::kError;
      }
      chosen = unnamed;
    }
    const OptionSet& set = chosen != nullptr ? *chosen->set : common_;
    if (filled >= set.arguments_.size()) {
      *error = "unexpected argument: " + arg;
      return ParseResult::kError;
    }
    *set.arguments_[filled++].value = arg;
  }
  if (chosen == nullptr && !commands_.empty()) {
    if (unnamed == nullptr) {
      *error = "no command";
      return ParseResult::kError;
    }
    chosen = unnamed;
  }
  const OptionSet& set = chosen != nullptr ? *chosen->set : common_;
  if (filled < set.arguments_.size() && set.arguments_[filled].required) {
    *error = chosen != nullptr && !chosen->name.empty() ? chosen->name + ": " : "";
    *error += "missing " + set.arguments_[filled].name;
    return ParseResult::kError;
  }
  if (chosen != nullptr) command_ = chosen->name;
  return ParseResult::kRun;
}

bool OptionParser::ReadOption(const std::vector<std::string>& args, std::size_t* i,
                              const NamedSet** chosen, std::string* error) const {
  std::string name = args[*i].substr(2);
  std::string value;
  const std::size_t equals = name.find('=');
  const bool inline_value = equals != std::string::npos;
  if (inline_value) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }
  if (Refused(args[*i], error)) return false;
  const OptionSet::Option* option = *chosen != nullptr ? (*chosen)->set->Find(name) : nullptr;
  if (option == nullptr) option = common_.Find(name);
  const NamedSet* unnamed = FindCommand("");
  if (option == nullptr && *chosen == nullptr && unnamed != nullptr) {
    option = unnamed->set->Find(name);
    if (option != nullptr) *chosen = unnamed;
  }
  if (option == nullptr) {
    *error = UnknownOption(name, *chosen);
    return false;
  }
  if (!option->takes_value) {
    if (!inline_value) return option->store(value, error);
    *error = "--" + name + " takes no value";
    return false;
  }
  if (!inline_value) {
    if (*i + 1 >= args.size()) {
      *error = "missing value for --" + name;
      return false;
    }
    value = args[++*i];
    // "--port --secret=X": the port's error would quote the refused value.
    if (Refused(value, error)) return false;
  }
  if (value.empty()) {
    *error = "missing value for --" + name;
    return false;
  }
  return option->store(value, error);
}

bool OptionParser::Refused(const std::string& arg, std::string* error) const {
  if (arg.compare(0, 2, "--") != 0) return false;
  const std::string name = arg.substr(2, arg.find('=') - 2);
  for (const Refusal& refusal : refusals_) {
    if (refusal.name == name) {
      *error = refusal.message;
      return true;
    }
  }
  return false;
}

std::string OptionParser::UnknownOption(const std::string& name, const NamedSet* chosen) const {
  for (const NamedSet& command : commands_) {
    if (command.set->Find(name) == nullptr) continue;
    if (!command.name.empty()) return "--" + name + " goes only with " + command.name;
    if (chosen != nullptr) return "--" + name + " does not go with " + chosen->name;
  }
  return "unknown option: --" + name;
}

std::string OptionParser::Help() const {
  Rows commands;
  for (const NamedSet& command : commands_) {
    if (!command.name.empty() && !command.help.empty()) {
      commands.emplace_back(command.name, command.help);
    }
  }
  Rows options;
  const auto add = [&options](const OptionSet& set) {
    for (const OptionSet::Option& option : set.options_) {
      if (option.help.empty()) continue;
      std::string label = "--" + option.name;
      if (!option.value_name.empty()) label += " " + option.value_name;
      options.emplace_back(label, option.help);
    }
  };
  add(common_);
  for (const NamedSet& command : commands_) add(*command.set);
  options.emplace_back("--help", "this text");
  options.emplace_back("--version", "the program's name and version");

  std::string text = intro_;
  if (!commands.empty()) text += "\nCommands:\n" + Table(commands);
  text += "\nOptions:\n" + Table(options);
  if (!outro_.empty()) text += "\n" + outro_;
  return text;
}

}  // namespace Cli
