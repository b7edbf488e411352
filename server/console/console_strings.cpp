/*
 * Lowers and trims short texts; both functions return a new string and leave the caller's
 * unchanged.
 */
#include "server/console/console_strings.h"

#include <cctype>

namespace AdServer {

std::string LowerText(std::string text) {
  // std::tolower takes no negative value but EOF, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string TrimText(const std::string& text, const char* blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace AdServer
