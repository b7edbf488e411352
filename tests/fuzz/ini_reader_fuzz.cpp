// libFuzzer harness for the host module's INI reader (Wrapper::IniData).
//
// Reads the input line by line as the format describes it (headers, pairs,
// comments, blanks, LF or CRLF, a byte order mark) and checks that the
// reader answers every pair found that way with the first value of its key,
// whatever the case of the names asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "host/ini_reader.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "ini_reader_fuzz: %s\n", what);
  std::abort();
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Folded(std::string s, bool upper) {
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const Wrapper::IniData ini = Wrapper::IniData::Parse(text);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  // (lower-case section, lower-case key) -> the first value, with the
  // names as written.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> firsts;
  std::map<std::pair<std::string, std::string>, std::string> values;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      if (close != std::string::npos) section = Trimmed(line.substr(1, close - 1));
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(0, equals));
    if (key.empty()) continue;
    const auto name = std::make_pair(Folded(section, false), Folded(key, false));
    if (values.emplace(name, Trimmed(line.substr(equals + 1))).second) {
      firsts.emplace(name, std::make_pair(section, key));
    }
  }
  for (const auto& entry : values) {
    const auto& written = firsts.at(entry.first);
    for (bool upper : {false, true}) {
      std::string value;
      if (!ini.Find(Folded(written.first, upper), Folded(written.second, upper), &value)) {
        Fail("a pair of the text is not found");
      }
      if (value != entry.second) Fail("a key answers another value than its first");
    }
  }
  return 0;
}
