// Byte strings as readable names of table cases and in failure messages.
#ifndef QUIBEX_TESTS_SUPPORT_PRINTABLE_H_
#define QUIBEX_TESTS_SUPPORT_PRINTABLE_H_

#include <cctype>
#include <string>

namespace QuibexTest {

// A byte string as a test name: letters, digits, ".", "_" and "-" as they are,
// every other byte as %HH, "(empty)" for nothing.
inline std::string Printable(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (bytes.empty()) return "(empty)";
  std::string out;
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

}  // namespace QuibexTest

#endif  // QUIBEX_TESTS_SUPPORT_PRINTABLE_H_
