// SHA-256 from the platform's hash library: nettle on POSIX, CryptoAPI on
// Windows. Both give the digest of FIPS 180-4.
//
// Thread safety: no shared state; callable from any number of threads.
#ifndef QUIBEX_PLATFORM_DIGEST_H_
#define QUIBEX_PLATFORM_DIGEST_H_

#include <array>
#include <cstddef>
#include <string>

#include "platform/hex_text.h"

namespace platform {

using Sha256Digest = std::array<unsigned char, 32>;

// Writes the SHA-256 digest of the length bytes at data into *digest (data
// may be null when length is 0). Returns false, with *digest untouched, when
// data is null for a non-zero length or the platform's hash refused a step.
bool Sha256(const void* data, std::size_t length, Sha256Digest* digest);

// The digest as 64 lower-case hexadecimal digits, the way digests are shown.
inline std::string HexText(const Sha256Digest& digest) {
  return HexBytes(digest.data(), digest.size());
}

}  // namespace platform

#endif  // QUIBEX_PLATFORM_DIGEST_H_
