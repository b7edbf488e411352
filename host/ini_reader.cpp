#include "host/ini_reader.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <utility>

#include "platform/files.h"

namespace Wrapper {
namespace {

// CR counts as blank, which is how CRLF lines lose their CR; LF is absent because Parse splits on
// it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trim(const std::string& s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// Changes only A to Z, so the result does not depend on the locale and UTF-8 bytes pass through
// unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

IniName FoldIniName(const std::string& section, const std::string& key) {
  return {Lower(section), Lower(key)};
}

IniData IniData::Parse(const std::string& text) {
  IniData data;
  std::size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  std::string section;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    // Steps past the LF. On a last line without one, pos ends up beyond the size and the loop
    // stops.
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      // For "[ quibex ]" close is 9, so the 8 characters from index 1 are trimmed to "quibex".
      // Text after the bracket is ignored.
      if (close != std::string::npos) section = Trim(line.substr(1, close - 1));
      continue;
    }
    // The first '=' splits the line: "server=a=b" gives the key "server" and the value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    // emplace keeps the first value of a repeated key.
    data.values_.emplace(FoldIniName(section, key), Trim(line.substr(equals + 1)));
  }
  return data;
}

bool IniData::Find(const std::string& section, const std::string& key, std::string* value) const {
  const auto it = values_.find(FoldIniName(section, key));
  if (it == values_.end()) return false;
  *value = it->second;
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  // UTF-8 paths, on Windows through the wide name.
  std::FILE* in = platform::OpenFile(path, "rb");
  if (in == nullptr) return false;
  std::string read;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) read.append(chunk, got);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return false;
  *text = std::move(read);
  return true;
}

std::string ResolveIniPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return name;
  // UTF-8 in and out: the narrow forms would go through the ANSI code page
  // on Windows.
  const std::filesystem::path path = std::filesystem::u8path(name);
  if (path.is_absolute() || path.has_root_directory()) return name;
  return (std::filesystem::u8path(folder) / path).u8string();
}

}  // namespace Wrapper
