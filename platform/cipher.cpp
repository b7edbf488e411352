// What both backends of platform/cipher.h share.
#include "platform/cipher.h"

#include <cstdlib>

namespace platform {

unsigned char* Rc4Key::TransformOnce(const void* data, int length, bool encrypt) {
  unsigned char* out = nullptr;
  if (set_ && length >= 0 && (length == 0 || data != nullptr)) {
    // malloc(0) may return null, which would pass for a failure below, so empty input asks for one
    // byte.
    out = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
  }
  // TransformInto clears the key itself; this covers the paths that never reach it.
  if (out == nullptr) {
    Clear();
  } else if (!TransformInto(data, length, out, encrypt)) {
    std::free(out);
    out = nullptr;
  }
  return out;
}

}  // namespace platform
