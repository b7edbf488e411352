// nettle backend of platform/digest.h.
#include "platform/digest.h"

#include <nettle/sha2.h>

#include <cstdint>

namespace platform {

bool Sha256(const void* data, std::size_t length, Sha256Digest* digest) {
  static_assert(SHA256_DIGEST_SIZE == sizeof(Sha256Digest), "digest size");
  // Null data is accepted with length 0 and gives the digest of empty input. A refused call
  // returns before anything is written, so *digest keeps its old value.
  if (digest == nullptr || (length > 0 && data == nullptr)) return false;
  sha256_ctx context;
  sha256_init(&context);
  if (length > 0) sha256_update(&context, length, static_cast<const std::uint8_t*>(data));
  sha256_digest(&context, SHA256_DIGEST_SIZE, digest->data());
  return true;
}

}  // namespace platform
