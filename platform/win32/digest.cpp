// CryptoAPI backend of platform/digest.h. SHA-256 needs the AES provider:
// the RSA "full" provider that the cipher uses refuses CALG_SHA_256
// (NTE_BAD_ALGID).
#include "platform/windows_prelude.h"
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>

#include "platform/digest.h"

namespace platform {
namespace {

// CryptHashData takes a 32-bit count; larger inputs go in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Holds the provider and hash of one call and releases them in the order
// hash, provider.
struct HashSession {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;

  ~HashSession() {
    if (hash != 0) CryptDestroyHash(hash);
    if (provider != 0) CryptReleaseContext(provider, 0);
  }

  bool Open() {
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
      provider = 0;
      return false;
    }
    if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
      hash = 0;
      return false;
    }
    return true;
  }

  bool Add(const unsigned char* bytes, std::size_t length) {
    while (length > 0) {
      const std::size_t piece = std::min(length, kMaxPiece);
      if (!CryptHashData(hash, bytes, static_cast<DWORD>(piece), 0)) return false;
      bytes += piece;
      length -= piece;
    }
    return true;
  }

  bool Finish(Sha256Digest* digest) {
    Sha256Digest value;
    DWORD size = static_cast<DWORD>(value.size());
    if (!CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0)) return false;
    if (size != value.size()) return false;
    *digest = value;
    return true;
  }
};

}  // namespace

bool Sha256(const void* data, std::size_t length, Sha256Digest* digest) {
  if (digest == nullptr || (length > 0 && data == nullptr)) return false;
  HashSession session;
  return session.Open() && session.Add(static_cast<const unsigned char*>(data), length) &&
         session.Finish(digest);
}

}  // namespace platform
