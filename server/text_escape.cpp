/*
 * Turns arbitrary bytes into printable text in one pass. ShownText decides byte by byte whether to
 * copy, double or hex-escape, and asks Utf8SequenceAt about bytes from 0x80 up.
 */
#include "server/text_escape.h"

namespace AdServer {
namespace {

void AppendHexEscape(std::string* out, unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  *out += kDigits[c >> 4];
  *out += kDigits[c & 15];
}

}  // namespace

// `at` must lie inside `text`. `*value` may be overwritten even when the result is 0.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, char32_t* value) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t least = 0;
  // C0 and C1 could only start overlong forms, and F5 upwards only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, *value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, *value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, *value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    *value = (*value << 6) | (next & 0x3F);
  }
  // `least` catches overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (*value < least || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return 0;
  return length;
}

std::string ShownText(const std::string& bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (c == '\\') {
      out += "\\\\";
      ++at;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    char32_t value = 0;
    const std::size_t length = c >= 0x80 ? Utf8SequenceAt(bytes, at, &value) : 0;
    if (length == 0 || value < 0xA0) {
      // A C1 control is escaped byte by byte, as are the bytes of no character.
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < escaped; ++i) {
        AppendHexEscape(&out, static_cast<unsigned char>(bytes[at + i]));
      }
      at += escaped;
      continue;
    }
    out.append(bytes, at, length);
    at += length;
  }
  return out;
}

}  // namespace AdServer
