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

// TextToInt of a text other than up to nine plain digits; kept out of line,
// away from the common path below.
std::int32_t OtherTextToInt(const char* text, int size) {
  return TextToInt(std::string(text, static_cast<std::size_t>(size)));
}

// TextToInt of the `size` bytes at text. Up to nine plain digits, which every
// length and most numbers are, are read here without a copy; anything else
// (a sign, white space, more digits, other bytes) goes to TextToInt.
inline std::int32_t DigitsToInt(const char* text, int size) {
  if (size <= 0 || size > 9) return OtherTextToInt(text, size);
  std::int32_t value = 0;
  for (int i = 0; i < size; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
    if (digit > 9) return OtherTextToInt(text, size);
    value = value * 10 + static_cast<std::int32_t>(digit);
  }
  return value;
}

// ReadLength, inline for the readers below.
inline int LengthAt(const unsigned char* data, int length, int& cursor) {
  if (data == nullptr || !CursorValid(length, cursor) || cursor == length) return -1;
  const int count = data[cursor];
  ++cursor;
  if (count == 0) return 0;
  if (count > kMaxCount || count > length - cursor) return -1;
  const char* digits = reinterpret_cast<const char*>(data) + cursor;
  cursor += count;
  return DigitsToInt(digits, count);
}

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
  return LengthAt(data, length, cursor);
}

bool ReadText(const unsigned char* data, int length, int& cursor, std::string& out) {
  const int size = LengthAt(data, length, cursor);
  if (size < 0 || size > length - cursor) {
    out.clear();
    return false;
  }
  // A new string moved in: quicker than assign for the short texts of a
  // fresh message, which is where nearly all texts go.
  out = std::string(reinterpret_cast<const char*>(data) + cursor, static_cast<std::size_t>(size));
  cursor += size;
  return true;
}

bool ReadNumber(const unsigned char* data, int length, int& cursor, std::int32_t& out) {
  out = 0;
  const int size = LengthAt(data, length, cursor);
  if (size < 0 || size > length - cursor) return false;
  out = DigitsToInt(reinterpret_cast<const char*>(data) + cursor, size);
  cursor += size;
  return true;
}

}  // namespace ADE
