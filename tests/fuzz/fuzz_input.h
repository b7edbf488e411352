// What several harnesses share to cut their input into parts.
#ifndef QUIBEX_TESTS_FUZZ_FUZZ_INPUT_H_
#define QUIBEX_TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <string>

namespace QuibexFuzz {

// The text from `*at` to the next line feed (or the end), without it;
// `*at` moves past the line feed.
inline std::string NextLine(const std::string& text, std::size_t* at) {
  const std::size_t end = text.find('\n', *at);
  const std::string part =
      text.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? text.size() : end + 1;
  return part;
}

}  // namespace QuibexFuzz

#endif  // QUIBEX_TESTS_FUZZ_FUZZ_INPUT_H_
