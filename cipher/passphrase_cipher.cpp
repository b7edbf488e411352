#include "cipher/passphrase_cipher.h"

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

// Each call runs on a copy of the kept key, taken without holding anything
// while the cipher runs.
CipherBuffer Transform(const void* data, int length, bool encrypt) {
  return CipherBuffer(Kept().Copy().TransformOnce(data, length, encrypt));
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
