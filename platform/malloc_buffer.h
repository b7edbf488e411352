// A byte buffer from malloc, released with free: the result type of the
// cipher and of whole-file reads, so that callers across modules release it
// the same way.
#ifndef QUIBEX_PLATFORM_MALLOC_BUFFER_H_
#define QUIBEX_PLATFORM_MALLOC_BUFFER_H_

#include <cstdlib>
#include <memory>

namespace platform {

struct FreeDeleter {
  void operator()(unsigned char* p) const noexcept { std::free(p); }
};

using MallocBuffer = std::unique_ptr<unsigned char[], FreeDeleter>;

}  // namespace platform

#endif  // QUIBEX_PLATFORM_MALLOC_BUFFER_H_
