// Client texts (place ids, content names) made safe to show on a terminal
// or in a spreadsheet cell, and the UTF-8 reading that the console's escapes
// share.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_TEXT_ESCAPE_H_
#define QUIBEX_SERVER_TEXT_ESCAPE_H_

#include <cstddef>
#include <string>

namespace AdServer {

// The length (2 to 4) of the well-formed multi-byte UTF-8 sequence at
// `text[at]`, with its code point in `*value`; 0 when the bytes there start
// none (an ASCII byte, a stray continuation, an overlong form, a surrogate, a
// value above U+10FFFF, a sequence cut short).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, char32_t* value);

// `bytes` as text that shows as it stands: printable ASCII and well-formed
// UTF-8 are kept; a backslash becomes \\; every control byte (C0, DEL), the
// bytes of a C1 control character (U+0080 to U+009F) and every byte outside
// a well-formed sequence become \xHH. So no terminal control sequence and
// no invalid UTF-8 reaches the reader, and the escaped form is unambiguous.
std::string ShownText(const std::string& bytes);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_TEXT_ESCAPE_H_
