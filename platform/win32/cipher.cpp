// CryptoAPI backend of platform/cipher.h: the enhanced provider derives a
// 128-bit RC4 key from the MD5 hash of the pass phrase, which the key keeps.
#include "platform/windows_prelude.h"
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdlib>
#include <cstring>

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

unsigned char* CopyInput(const void* data, int length, DWORD size) {
  auto* buffer = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
  if (buffer != nullptr && length > 0) std::memcpy(buffer, data, static_cast<size_t>(length));
  return buffer;
}

unsigned char* Encrypt(CryptoSession& session, const void* data, int length) {
  DWORD size = static_cast<DWORD>(length);
  if (!CryptEncrypt(session.key, 0, TRUE, 0, nullptr, &size, static_cast<DWORD>(length))) {
    return nullptr;
  }
  // RC4 never needs more room than the input; anything else would overrun.
  if (size != static_cast<DWORD>(length)) return nullptr;
  unsigned char* buffer = CopyInput(data, length, size);
  if (buffer == nullptr) return nullptr;
  DWORD in_out = size;
  if (!CryptEncrypt(session.key, 0, TRUE, 0, buffer, &in_out, static_cast<DWORD>(length))) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

unsigned char* Decrypt(CryptoSession& session, const void* data, int length) {
  unsigned char* buffer = CopyInput(data, length, static_cast<DWORD>(length));
  if (buffer == nullptr) return nullptr;
  DWORD in_out = static_cast<DWORD>(length);
  if (!CryptDecrypt(session.key, 0, TRUE, 0, buffer, &in_out)) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace

Rc4Key::Rc4Key(const std::string& pass_phrase) : set_(true), pass_phrase_(pass_phrase) {}

Rc4Key::Rc4Key(const Rc4Key& other) = default;

Rc4Key& Rc4Key::operator=(const Rc4Key& other) {
  if (this == &other) return *this;
  Clear();
  pass_phrase_ = other.pass_phrase_;
  set_ = other.set_;
  return *this;
}

Rc4Key::~Rc4Key() { Clear(); }

void Rc4Key::Clear() {
  SecureZeroMemory(&pass_phrase_[0], pass_phrase_.size());
  pass_phrase_.clear();
  set_ = false;
}

// Every call acquires the provider, hashes the pass phrase and derives the
// key anew, as CryptoAPI's steps for this cipher go.
unsigned char* Rc4Key::TransformOnce(const void* data, int length, bool encrypt) {
  unsigned char* out = nullptr;
  if (set_ && length >= 0 && (length == 0 || data != nullptr)) {
    CryptoSession session;
    if (session.DeriveKey(pass_phrase_)) {
      out = encrypt ? Encrypt(session, data, length) : Decrypt(session, data, length);
    }
  }
  Clear();
  return out;
}

}  // namespace platform
