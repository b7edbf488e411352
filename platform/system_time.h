// The calendar time of the engine: the Windows SYSTEMTIME on Windows, a
// structure with the same fields elsewhere.
#ifndef QUIBEX_PLATFORM_SYSTEM_TIME_H_
#define QUIBEX_PLATFORM_SYSTEM_TIME_H_

#ifdef _WIN32
// Only the headers that define SYSTEMTIME, not <windows.h>: this header is
// included across the engine, which must not see the Win32 API's macros.
#include "platform/windows_prelude.h"
// clang-format off
#include <windef.h>
#include <minwinbase.h>
// clang-format on
#else
#include <cstdint>
#endif

namespace platform {

#ifdef _WIN32
using SystemTime = ::SYSTEMTIME;
#else
struct SystemTime {
  std::uint16_t wYear;
  std::uint16_t wMonth;
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};
#endif

}  // namespace platform

#endif  // QUIBEX_PLATFORM_SYSTEM_TIME_H_
