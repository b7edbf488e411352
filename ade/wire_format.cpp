#include "ade/wire_format.h"

#include <charconv>

#include "ade/text_utilities.h"

namespace ADE {

namespace {

// Count bytes from 128 up are refused: the digits of any 32-bit length fit in
// far fewer.
constexpr int kMaxCount = 127;

// Decimal digits of a 32-bit value: at most 10, and 11 for a sign with them.
constexpr int kMaxDigits = 11;

std::size_t DigitCount(std::uint32_t value) {
  std::size_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

std::size_t CountedSize(std::uint32_t content) { return 1 + DigitCount(content) + content; }

void AppendCounted(const char* data, std::uint32_t size, std::string& out) {
  char digits[kMaxDigits];
  const auto end = std::to_chars(digits, digits + sizeof digits, size);
  out.push_back(static_cast<char>(end.ptr - digits));
  out.append(digits, end.ptr);
  if (size > 0) out.append(data, size);
}

bool CursorValid(int length, int cursor) { return cursor >= 0 && cursor <= length; }

}  // namespace

void WriteText(const std::string& text, std::string& out) {
  AppendCounted(text.data(), static_cast<std::uint32_t>(text.size()), out);
}

void WriteNumber(std::int32_t value, std::string& out) {
  char digits[kMaxDigits];
  const auto end = std::to_chars(digits, digits + sizeof digits, value);
  AppendCounted(digits, static_cast<std::uint32_t>(end.ptr - digits), out);
}

void WriteBlob(const void* data, int length, std::string& out) {
  if (data == nullptr || length < 0) length = 0;
  AppendCounted(static_cast<const char*>(data), static_cast<std::uint32_t>(length), out);
}

std::size_t TextSize(const std::string& text) {
  return CountedSize(static_cast<std::uint32_t>(text.size()));
}

std::size_t NumberSize(std::int32_t value) {
  // The magnitude of INT32_MIN fits in 32 bits unsigned.
  const std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  return CountedSize(static_cast<std::uint32_t>(DigitCount(magnitude) + (value < 0 ? 1 : 0)));
}

std::size_t BlobSize(const void* data, int length) {
  if (data == nullptr || length < 0) length = 0;
  return CountedSize(static_cast<std::uint32_t>(length));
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
