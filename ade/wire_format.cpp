#include "ade/wire_format.h"

#include "ade/text_utilities.h"

namespace ADE {

namespace {

// Count bytes from 128 up are refused: the digits of any 32-bit length fit in
// far fewer.
constexpr int kMaxCount = 127;

void WriteCounted(const void* data, std::uint32_t size, std::string& out) {
  const std::string digits = UnsignedToText(size);
  out.push_back(static_cast<char>(digits.size()));
  out += digits;
  if (size > 0) out.append(static_cast<const char*>(data), size);
}

bool CursorValid(int length, int cursor) { return cursor >= 0 && cursor <= length; }

}  // namespace

void WriteText(const std::string& text, std::string& out) {
  WriteCounted(text.data(), static_cast<std::uint32_t>(text.size()), out);
}

void WriteNumber(std::int32_t value, std::string& out) { WriteText(IntToText(value), out); }

void WriteBlob(const void* data, int length, std::string& out) {
  if (data == nullptr || length < 0) length = 0;
  WriteCounted(data, static_cast<std::uint32_t>(length), out);
}

bool ReadBytes(const unsigned char* data, int length, int& cursor, int n, std::string& out) {
  if (n < 0 || !CursorValid(length, cursor) || n > length - cursor) return false;
  if (n == 0) return true;
  out.append(reinterpret_cast<const char*>(data) + cursor, static_cast<std::size_t>(n));
  cursor += n;
  return true;
}

int ReadLength(const unsigned char* data, int length, int& cursor) {
  if (data == nullptr || !CursorValid(length, cursor) || cursor == length) return -1;
  const int count = data[cursor];
  ++cursor;
  if (count == 0) return 0;
  if (count > kMaxCount) return -1;
  std::string digits;
  if (!ReadBytes(data, length, cursor, count, digits)) return -1;
  return TextToInt(digits);
}

bool ReadText(const unsigned char* data, int length, int& cursor, std::string& out) {
  out.clear();
  const int size = ReadLength(data, length, cursor);
  if (size < 0) return false;
  return ReadBytes(data, length, cursor, size, out);
}

bool ReadNumber(const unsigned char* data, int length, int& cursor, std::int32_t& out) {
  out = 0;
  std::string text;
  if (!ReadText(data, length, cursor, text)) return false;
  out = TextToInt(text);
  return true;
}

}  // namespace ADE
