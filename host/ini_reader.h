// The host module's INI reader: sections of "key=value" lines.
//
// Format: a line is a section header "[name]", a "key=value" pair, a comment
// (its first non-blank character is ';'), or blank. Lines end in LF or CRLF;
// a UTF-8 byte order mark at the start is skipped. Blanks around names and
// values are removed; a ';' inside a value is part of it. Names are compared
// without regard to ASCII case. Pairs before the first header belong to the
// section "". When a key repeats within a section, its first value holds.
// Anything else (a line without '=', a header without ']') is skipped.
//
// Thread safety: an IniData is immutable after Parse; any number of threads
// may read it at once.
#ifndef QUIBEX_HOST_INI_READER_H_
#define QUIBEX_HOST_INI_READER_H_

#include <map>
#include <string>
#include <utility>

namespace Wrapper {

// The lower-case section and lower-case key under which a pair is found,
// kept apart so that no byte of a name (a NUL among them) can make two pairs
// one: names are compared without regard to ASCII case.
using IniName = std::pair<std::string, std::string>;
IniName FoldIniName(const std::string& section, const std::string& key);

class IniData {
 public:
  static IniData Parse(const std::string& text);

  // True and the value if the section holds the key.
  bool Find(const std::string& section, const std::string& key, std::string* value) const;

 private:
  std::map<IniName, std::string> values_;  // by FoldIniName
};

// The whole file at `path`; false if it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* text);

// `name` as is when it is absolute or `folder` is empty, else `folder`/`name`.
std::string ResolveIniPath(const std::string& folder, const std::string& name);

}  // namespace Wrapper

#endif  // QUIBEX_HOST_INI_READER_H_
