#include "cipher/passphrase_cipher.h"

#include <cstdlib>

#include "platform/cipher.h"

namespace Transport {
namespace {

// Never destroyed: on Windows the key holds CryptoAPI handles, which are
// released when the phrase is cleared (UninitQuibex), never from the module's
// teardown, which runs under the loader lock.
platform::KeptRc4Key& Kept() {
  static platform::KeptRc4Key& kept = *new platform::KeptRc4Key;
  return kept;
}

// The allocating calls write into a buffer of their own through the same
// call as the caller's-buffer ones.
CipherBuffer Transform(const void* data, int length, bool encrypt) {
  if (length < 0 || (length > 0 && data == nullptr)) return nullptr;
  CipherBuffer out(static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1)));
  if (out == nullptr || !Kept().TransformInto(data, length, out.get(), encrypt)) return nullptr;
  return out;
}

}  // namespace

void SetPassPhrase(const std::string& pass_phrase) { Kept().Set(pass_phrase); }

void ClearPassPhrase() { Kept().Clear(); }

bool HasPassPhrase() { return Kept().IsSet(); }

CipherBuffer EncryptBuffer(const void* data, int length) { return Transform(data, length, true); }

CipherBuffer DecryptBuffer(const void* data, int length) { return Transform(data, length, false); }

bool EncryptInto(const void* data, int length, void* out) {
  return Kept().TransformInto(data, length, out, true);
}

bool DecryptInto(const void* data, int length, void* out) {
  return Kept().TransformInto(data, length, out, false);
}

}  // namespace Transport
