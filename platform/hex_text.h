// Bytes written as text: lower-case hexadecimal digits, and a byte-exact
// escape that keeps any bytes on one printable line (log lines, the
// storage inspector's and the reports table's text views).
//
// Thread safety: pure functions.
#ifndef QUIBEX_PLATFORM_HEX_TEXT_H_
#define QUIBEX_PLATFORM_HEX_TEXT_H_

#include <cstddef>
#include <string>

namespace platform {

// Appends the two lower-case hexadecimal digits of `byte`.
inline void AppendHexByte(std::string* out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  *out += kDigits[byte >> 4];
  *out += kDigits[byte & 15];
}

// The `length` bytes at `data` as 2 * length hexadecimal digits.
inline std::string HexBytes(const unsigned char* data, std::size_t length) {
  std::string text;
  text.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) AppendHexByte(&text, data[i]);
  return text;
}

// `bytes` with printable ASCII as it is, and every other byte, '"' and '\'
// as \xHH; at most `max_bytes` of them, then "..." when there were more.
inline std::string EscapedBytes(const std::string& bytes,
                                std::size_t max_bytes = std::string::npos) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < max_bytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      AppendHexByte(&out, c);
    }
  }
  if (bytes.size() > max_bytes) out += "...";
  return out;
}

}  // namespace platform

#endif  // QUIBEX_PLATFORM_HEX_TEXT_H_
