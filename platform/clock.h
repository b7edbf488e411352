// Clocks from <chrono>, the same on both platforms.
//
// Thread safety: both functions may be called from any thread.
#ifndef QUIBEX_PLATFORM_CLOCK_H_
#define QUIBEX_PLATFORM_CLOCK_H_

#include <cstdint>

#include "platform/system_time.h"

namespace platform {

// Milliseconds of a monotonic clock, truncated to 32 bits: wraps about every
// 49.7 days, so compare ticks by difference, never by order across a wrap.
std::uint32_t TickCount();

// The current UTC calendar time, wDayOfWeek filled in (0 = Sunday).
SystemTime CurrentSystemTime();

}  // namespace platform

#endif  // QUIBEX_PLATFORM_CLOCK_H_
