// CryptoAPI backend of platform/cipher.h: the enhanced provider derives a
// 128-bit RC4 key from the MD5 hash of the pass phrase, once per phrase; each
// call encrypts or decrypts with a duplicate of it.
#include "platform/windows_prelude.h"
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstring>
#include <memory>
#include <utility>

#include "platform/cipher.h"

namespace platform {
namespace {

// The 128-bit key length sits in the upper 16 bits of the flags.
constexpr DWORD kRc4Key128 = 0x00800000;

// Holds the provider, hash and key of one call and releases them in the
// order key, hash, provider.
struct CryptoSession {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  HCRYPTKEY key = 0;

  ~CryptoSession() {
    if (key != 0) CryptDestroyKey(key);
    if (hash != 0) CryptDestroyHash(hash);
    if (provider != 0) CryptReleaseContext(provider, 0);
  }

  bool DeriveKey(const std::string& pass_phrase) {
    if (!CryptAcquireContextA(&provider, nullptr, "Microsoft Enhanced Cryptographic Provider v1.0",
                              PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      provider = 0;
      return false;
    }
    if (!CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
      hash = 0;
      return false;
    }
    if (!CryptHashData(hash, reinterpret_cast<const BYTE*>(pass_phrase.data()),
                       static_cast<DWORD>(pass_phrase.size()), 0)) {
      return false;
    }
    if (!CryptDeriveKey(provider, CALG_RC4, hash, kRc4Key128, &key)) {
      key = 0;
      return false;
    }
    return true;
  }
};

// Copies the input into out unless the two are the same buffer; the cipher
// then works in place there.
void CopyInput(const void* data, int length, void* out) {
  if (length > 0 && out != data) std::memmove(out, data, static_cast<size_t>(length));
}

bool Encrypt(CryptoSession& session, const void* data, int length, void* out) {
  DWORD size = static_cast<DWORD>(length);
  if (!CryptEncrypt(session.key, 0, TRUE, 0, nullptr, &size, static_cast<DWORD>(length))) {
    return false;
  }
  // RC4 never needs more room than the input; anything else would overrun.
  if (size != static_cast<DWORD>(length)) return false;
  CopyInput(data, length, out);
  DWORD in_out = size;
  return CryptEncrypt(session.key, 0, TRUE, 0, static_cast<BYTE*>(out), &in_out,
                      static_cast<DWORD>(length)) != FALSE;
}

bool Decrypt(CryptoSession& session, const void* data, int length, void* out) {
  CopyInput(data, length, out);
  DWORD in_out = static_cast<DWORD>(length);
  return CryptDecrypt(session.key, 0, TRUE, 0, static_cast<BYTE*>(out), &in_out) != FALSE;
}

}  // namespace

namespace {

HCRYPTKEY Duplicate(const std::shared_ptr<void>& session) {
  if (session == nullptr) return 0;
  HCRYPTKEY copy = 0;
  const HCRYPTKEY key = static_cast<CryptoSession*>(session.get())->key;
  return CryptDuplicateKey(key, nullptr, 0, &copy) ? copy : 0;
}

}  // namespace

// The provider is acquired and the key derived once per pass phrase: the
// set-up costs far more than a call's work on short buffers.
Rc4Key::Rc4Key(const std::string& pass_phrase) : set_(true) {
  auto session = std::make_shared<CryptoSession>();
  if (session->DeriveKey(pass_phrase)) session_ = std::move(session);
}

Rc4Key::Rc4Key(const Rc4Key& other)
    : set_(other.set_), session_(other.session_), call_key_(Duplicate(other.session_)) {}

Rc4Key& Rc4Key::operator=(const Rc4Key& other) {
  if (this == &other) return *this;
  Clear();
  session_ = other.session_;
  call_key_ = Duplicate(session_);
  set_ = other.set_;
  return *this;
}

Rc4Key::~Rc4Key() { Clear(); }

void Rc4Key::Clear() {
  if (call_key_ != 0) CryptDestroyKey(static_cast<HCRYPTKEY>(call_key_));
  call_key_ = 0;
  session_.reset();
  set_ = false;
}

// The kept key is never used itself: a call works on its own duplicate, whose
// keystream starts at the first byte, so the bytes are those of a key
// derived anew for the call.
bool Rc4Key::TransformInto(const void* data, int length, void* out, bool encrypt) {
  bool ok = false;
  if (set_ && length >= 0 && (length == 0 || (data != nullptr && out != nullptr))) {
    if (call_key_ == 0) call_key_ = Duplicate(session_);
    if (call_key_ != 0) {
      CryptoSession call;  // holds the duplicate only, for the call
      call.key = static_cast<HCRYPTKEY>(call_key_);
      call_key_ = 0;
      ok = length == 0 ||
           (encrypt ? Encrypt(call, data, length, out) : Decrypt(call, data, length, out));
    }
  }
  if (!ok && length > 0 && out != nullptr) std::memset(out, 0, static_cast<size_t>(length));
  Clear();
  return ok;
}

void KeptRc4Key::Set(const std::string& pass_phrase) {
  const Rc4Key key(pass_phrase);
  MutexLock lock(&mutex_);
  key_ = key;
}

void KeptRc4Key::Clear() {
  MutexLock lock(&mutex_);
  key_.Clear();
}

bool KeptRc4Key::IsSet() const {
  MutexLock lock(&mutex_);
  return key_.IsSet();
}

// The copy duplicates the derived key under the lock, so that a change of
// the pass phrase cannot release the handles while they are duplicated.
Rc4Key KeptRc4Key::Copy() const {
  MutexLock lock(&mutex_);
  return key_;
}

bool KeptRc4Key::TransformInto(const void* data, int length, void* out, bool encrypt) const {
  return Copy().TransformInto(data, length, out, encrypt);
}

}  // namespace platform
