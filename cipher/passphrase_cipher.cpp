#include "cipher/passphrase_cipher.h"

#include "platform/cipher.h"
#include "platform/mutex.h"

namespace Transport {
namespace {

// The key made from the pass phrase that is set; it holds no key while none
// is set.
struct PassPhraseSetting {
  platform::Mutex mutex;
  platform::Rc4Key key GUARDED_BY(mutex);
};

// Never destroyed: on Windows the key holds CryptoAPI handles, which are
// released when the phrase is cleared (UninitQuibex), never from the module's
// teardown, which runs under the loader lock.
PassPhraseSetting& Setting() {
  static PassPhraseSetting& setting = *new PassPhraseSetting;
  return setting;
}

// Each call runs on a copy of the kept key, so that the lock is held only for
// the copy and not while the cipher runs.
CipherBuffer Transform(const void* data, int length, bool encrypt) {
  platform::Rc4Key key;
  {
    PassPhraseSetting& s = Setting();
    platform::MutexLock lock(&s.mutex);
    key = s.key;
  }
  return CipherBuffer(key.TransformOnce(data, length, encrypt));
}

}  // namespace

void SetPassPhrase(const std::string& pass_phrase) {
  // The key is made outside the lock: calls under way keep their own copy.
  const platform::Rc4Key key(pass_phrase);
  PassPhraseSetting& s = Setting();
  platform::MutexLock lock(&s.mutex);
  s.key = key;
}

void ClearPassPhrase() {
  PassPhraseSetting& s = Setting();
  platform::MutexLock lock(&s.mutex);
  s.key.Clear();
}

bool HasPassPhrase() {
  PassPhraseSetting& s = Setting();
  platform::MutexLock lock(&s.mutex);
  return s.key.IsSet();
}

CipherBuffer EncryptBuffer(const void* data, int length) { return Transform(data, length, true); }

CipherBuffer DecryptBuffer(const void* data, int length) { return Transform(data, length, false); }

}  // namespace Transport
