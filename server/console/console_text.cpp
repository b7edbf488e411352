/*
 * Rewrites byte strings for the place that shows them, and formats numbers and times. HtmlText,
 * ShortText and AppendJsonString walk their input through NextCharacter, which yields one code
 * point per call and moves the index on by at least one byte, so their loops end on any input.
 * CsvField goes through ShownText instead, which escapes bad bytes rather than replacing them.
 * Both routes rely on Utf8SequenceAt to decide what is well formed.
 */
#include "server/console/console_text.h"

#include <cmath>
#include <cstdio>

#include "platform/calendar.h"
#include "platform/hex_text.h"

namespace AdServer {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one character of `text` at `*at` and moves past it: a byte that
// starts no well-formed sequence (overlong forms, surrogates and values
// above U+10FFFF included) is one U+FFFD, and so is a character that XML
// does not allow.
char32_t NextCharacter(const std::string& text, std::size_t* at) {
  const unsigned char lead = static_cast<unsigned char>(text[*at]);
  if (lead < 0x80) {
    ++*at;
    const bool allowed = lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r';
    return allowed ? lead : kReplacement;
  }
  char32_t value = 0;
  // On a length of 0 just one byte is passed over, so the next call tries the byte after it
  // afresh: E2 82 at the end of a text gives two U+FFFD, not one.
  const std::size_t length = Utf8SequenceAt(text, *at, &value);
  if (length == 0) {
    ++*at;
    return kReplacement;
  }
  *at += length;
  // These two are well formed, so the index has already moved past all three bytes and the
  // character becomes a single U+FFFD.
  return value == 0xFFFE || value == 0xFFFF ? kReplacement : value;
}

// Expects a code point of at most U+10FFFF, as NextCharacter delivers. U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUnicodeEscape(std::string* out, unsigned value) {
  // Room for the six characters of one escape and its terminator. That holds for values up to
  // 0xFFFF; the largest one passed here is 0x2028 or 0x2029.
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", value);
  *out += escape;
}

}  // namespace

std::string HtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = NextCharacter(text, &at);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        AppendUtf8(&out, c);
    }
  }
  return out;
}

std::string ShortText(const std::string& text, std::size_t max_characters) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const char32_t c = NextCharacter(text, &at);
    // The character just read would fill the last place while bytes remain, so the ellipsis
    // replaces it. With a limit of 4, "abcdef" becomes "abc…", while "abcd" has nothing left after
    // the d and stays whole.
    if (count + 1 == max_characters && at < text.size()) {
      AppendUtf8(&out, 0x2026);  // the ellipsis takes the last place
      return out;
    }
    AppendUtf8(&out, c);
  }
  return out;
}

void AppendJsonString(std::string* out, const std::string& text) {
  *out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    char32_t c = NextCharacter(text, &at);
    // The controls that NextCharacter replaces stay what they were in JSON.
    if (c == kReplacement && at == start + 1 && static_cast<unsigned char>(text[start]) < 0x20) {
      c = static_cast<unsigned char>(text[start]);
    }
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        AppendUnicodeEscape(out, static_cast<unsigned>(c));
        break;
      default:
        // Reached by the restored controls other than tab, line feed and carriage return, which
        // have their short escapes above.
        if (c < 0x20) {
          AppendUnicodeEscape(out, static_cast<unsigned>(c));
        } else {
          AppendUtf8(out, c);
        }
    }
  }
  *out += '"';
}

std::string NumberText(double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "0";
  char text[32];
  // Below 9e15, which is under 2^53, a double holds whole numbers exactly, so printing every digit
  // is honest, and 16 digits with a sign fit the buffer. Larger values and fractions take the
  // six-digit form.
  if (value == std::floor(value) && std::fabs(value) < 9e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.6g", value);
  }
  return text;
}

std::string UtcText(std::int64_t ms) {
  const platform::CivilTime t = platform::CivilFromMs(ms);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u",
                static_cast<long long>(t.date.year), t.date.month, t.date.day, t.hour, t.minute,
                t.second);
  // Copied out first, because the same buffer is used again for the milliseconds.
  std::string out = text;
  if (t.milli != 0) {
    std::snprintf(text, sizeof text, ".%03u", t.milli);
    out += text;
  }
  return out + "Z";
}

std::string CsvField(const std::string& text) {
  // A spreadsheet takes a cell that begins with one of these for a formula
  // (or, for tab and carriage return, strips them and looks again); a
  // leading quote makes it text.
  const bool formula = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
  // The formula test looked at the raw first byte, since ShownText turns a tab into \x09 and would
  // hide it. "\tx" thus ends up as '\x09x.
  std::string shown = (formula ? "'" : "") + ShownText(text);
  // Line breaks need no quoting here: ShownText has already turned them into \x0d and \x0a.
  if (shown.find_first_of(",\"") == std::string::npos) return shown;
  std::string out = "\"";
  for (char c : shown) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// `at` must not lie past the end, as the size check subtracts unsigned values. `*value` may be
// written even when 0 is returned, so callers look at the length first.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, char32_t* value) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, *value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, *value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, *value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Comes before the loop so that no continuation byte is read past the end.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    *value = (*value << 6) | (next & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 AF decodes to 0x2F, below the least 0x800;
  // F4 90 80 80 gives 0x110000; ED A0 80 gives the surrogate 0xD800.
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
    // Control bytes and DEL skip the decoder and are escaped as one byte through the length of 0.
    const std::size_t length = c >= 0x80 ? Utf8SequenceAt(bytes, at, &value) : 0;
    if (length == 0 || value < 0xA0) {
      // A C1 control is escaped byte by byte, as are the bytes of no character.
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < escaped; ++i) {
        out += "\\x";
        platform::AppendHexByte(&out, static_cast<unsigned char>(bytes[at + i]));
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
