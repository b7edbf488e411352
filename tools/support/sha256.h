// SHA-256 of a byte string, for digests that the tools show and key on: the
// report store keys each report message on it, the inspector shows it for
// blobs. Portable C++, the same bytes on every platform.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_TOOLS_SUPPORT_SHA256_H_
#define QUIBEX_TOOLS_SUPPORT_SHA256_H_

#include <array>
#include <cstddef>
#include <string>

namespace ToolSupport {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest Sha256(const void* data, std::size_t length);

// Lower-case hexadecimal, two digits per byte.
std::string ToHex(const unsigned char* bytes, std::size_t length);
inline std::string ToHex(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }

}  // namespace ToolSupport

#endif  // QUIBEX_TOOLS_SUPPORT_SHA256_H_
