// UTF-8 inside, UTF-16 at the Windows boundary: the conversions of the
// Windows backend. Text that is not valid UTF-8 (or UTF-16) is refused, never
// converted lossily, so that a name of server bytes can never open another
// file than the one it names.
#ifndef QUIBEX_PLATFORM_WIN32_WIDE_TEXT_H_
#define QUIBEX_PLATFORM_WIN32_WIDE_TEXT_H_

// clang-format off
#include "platform/windows_prelude.h"
#include <windows.h>
// clang-format on

#include <string>

namespace platform {

// False, with `wide` empty, for text that is not valid UTF-8.
inline bool Widen(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return false;
  wide->resize(static_cast<std::size_t>(size));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), &(*wide)[0], size) == size;
}

// Empty for text that is not valid UTF-16.
inline std::string Narrow(const wchar_t* wide) {
  if (wide == nullptr || wide[0] == L'\0') return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &text[0], size, nullptr,
                          nullptr) != size) {
    return std::string();
  }
  text.resize(static_cast<std::size_t>(size - 1));  // the terminating NUL
  return text;
}

}  // namespace platform

#endif  // QUIBEX_PLATFORM_WIN32_WIDE_TEXT_H_
