#include "cipher/passphrase_cipher.h"

#include <mutex>

#include "platform/cipher.h"

namespace Transport {
namespace {

struct PassPhraseSetting {
  std::mutex mutex;
  bool set = false;
  std::string value;
};

PassPhraseSetting& Setting() {
  static PassPhraseSetting setting;
  return setting;
}

// A copy, so that the lock is not held while the cipher runs.
bool CurrentPassPhrase(std::string* out) {
  PassPhraseSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.set) return false;
  *out = s.value;
  return true;
}

CipherBuffer Transform(const void* data, int length, bool encrypt) {
  std::string pass_phrase;
  if (!CurrentPassPhrase(&pass_phrase)) return nullptr;
  return CipherBuffer(platform::PassPhraseRc4(pass_phrase, data, length, encrypt));
}

}  // namespace

void SetPassPhrase(const std::string& pass_phrase) {
  PassPhraseSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value = pass_phrase;
  s.set = true;
}

void ClearPassPhrase() {
  PassPhraseSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value.assign(s.value.size(), '\0');
  s.value.clear();
  s.set = false;
}

bool HasPassPhrase() {
  PassPhraseSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.set;
}

CipherBuffer EncryptBuffer(const void* data, int length) { return Transform(data, length, true); }

CipherBuffer DecryptBuffer(const void* data, int length) { return Transform(data, length, false); }

}  // namespace Transport
