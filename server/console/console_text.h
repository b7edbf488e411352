// Texts that came from clients (place ids, content names, application ids)
// made safe for each place the console shows them: HTML and SVG (element
// content and quoted attribute values), JSON strings and CSV fields.
//
// Client texts are bytes. HTML, SVG and JSON carry Unicode, so every byte
// that does not belong to a well-formed UTF-8 sequence, and every character
// that an XML document may not hold (C0 controls other than tab, line feed
// and carriage return; U+FFFE and U+FFFF), becomes U+FFFD there. CSV keeps
// the bytes as they are.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_TEXT_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace AdServer {

// `text` with & < > " ' written as character references.
std::string HtmlText(const std::string& text);

// `text` cut to at most `max_characters` characters, with "…" in place of
// the rest; well-formed UTF-8 as HtmlText makes it, not yet escaped.
std::string ShortText(const std::string& text, std::size_t max_characters);

// Appends `text` as a quoted JSON string. Besides the escapes JSON needs,
// < > & and U+2028, U+2029 are written as \u escapes, so that the text stays
// inert wherever a JSON document ends up.
void AppendJsonString(std::string* out, const std::string& text);

// `text` (a client's bytes) as one CSV field that a spreadsheet shows as
// text: a leading ' when it begins with = + - @, a tab or a carriage return
// (which a spreadsheet would take for a formula), its bytes through
// ShownText, then quoted, with quotes doubled, when it holds a comma or a
// quote.
std::string CsvField(const std::string& text);

// `bytes` as text that shows as it stands on a terminal or in a cell:
// printable ASCII and well-formed UTF-8 are kept; a backslash becomes \\;
// every control byte (C0, DEL), the bytes of a C1 control character (U+0080
// to U+009F) and every byte outside a well-formed sequence become \xHH. So
// no terminal control sequence and no invalid UTF-8 reaches the reader, and
// the escaped form is unambiguous.
std::string ShownText(const std::string& bytes);

// The length (2 to 4) of the well-formed multi-byte UTF-8 sequence at
// `text[at]`, with its code point in `*value`; 0 when the bytes there start
// none (an ASCII byte, a stray continuation, an overlong form, a surrogate, a
// value above U+10FFFF, a sequence cut short).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, char32_t* value);

// A number for JSON, CSV and the page: integers as they are, reals with up
// to six significant digits; a value that is not finite becomes 0.
std::string NumberText(double value);

// UTC time `ms` (milliseconds since 1970) as "2026-12-23T01:14:00Z", with
// ".123" before the Z when the milliseconds are not zero.
std::string UtcText(std::int64_t ms);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_TEXT_H_
