// Included first wherever Windows headers are needed: keeps <windows.h> lean
// and stops it from defining min and max as macros.
#ifndef QUIBEX_PLATFORM_WINDOWS_PRELUDE_H_
#define QUIBEX_PLATFORM_WINDOWS_PRELUDE_H_

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#endif

#endif  // QUIBEX_PLATFORM_WINDOWS_PRELUDE_H_
