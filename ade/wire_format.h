// The primitives of the message's serialized form. Every value is a counted
// text: one count byte N, N ASCII digits giving the content length L, then the
// L content bytes ("" is 0x01 '0'; a twelve-byte text starts 0x02 '1' '2').
// Numbers are their decimal text as a counted text. On reading, a count byte
// 0x00 also stands for an empty content with no digits behind it.
//
// Writers append to a growing byte string. Readers take the input, its length
// and a cursor (the index of the next unread byte), advance the cursor over
// what they read, and never read at or beyond `length`.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_ADE_WIRE_FORMAT_H_
#define QUIBEX_ADE_WIRE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace ADE {

void WriteText(const std::string& text, std::string& out);
void WriteNumber(std::int32_t value, std::string& out);
// The length is written as an unsigned number; null data or a negative
// length count as an empty blob.
void WriteBlob(const void* data, int length, std::string& out);

// The number of bytes that WriteText, WriteNumber and WriteBlob append for
// the same arguments, so that a writer can reserve its output once.
std::size_t TextSize(const std::string& text);
std::size_t NumberSize(std::int32_t value);
std::size_t BlobSize(const void* data, int length);

// Appends the next n bytes to `out`. False, consuming nothing, when fewer
// than n bytes remain (or n is negative); n = 0 gives true.
bool ReadBytes(const unsigned char* data, int length, int& cursor, int n, std::string& out);

// The content length of the next counted text (may be negative if the digits
// say so). -1 when the input is null or used up, the count byte is 128 or
// more, or the digits are not all there.
int ReadLength(const unsigned char* data, int length, int& cursor);

// The next counted text into `out` (emptied first). False when its length is
// unreadable, negative or longer than the rest of the input.
bool ReadText(const unsigned char* data, int length, int& cursor, std::string& out);

// The next counted text converted to an integer (0 for an empty or
// non-numeric text) into `out` (set to 0 first). False when ReadText fails.
bool ReadNumber(const unsigned char* data, int length, int& cursor, std::int32_t& out);

}  // namespace ADE

#endif  // QUIBEX_ADE_WIRE_FORMAT_H_
