// The cipher primitives behind the pass-phrase cipher: RC4 keyed with the
// 16-byte MD5 digest of the pass phrase, a fresh keystream for every call.
//
// Thread safety: a Rc4Key is a plain value with no shared state; distinct
// keys may be used on any number of threads at once.
#ifndef QUIBEX_PLATFORM_CIPHER_H_
#define QUIBEX_PLATFORM_CIPHER_H_

#include <string>

#ifdef _WIN32
#include <cstdint>
#include <memory>
#else
#include <nettle/arcfour.h>
#endif

namespace platform {

// A pass phrase made ready for the cipher. The POSIX backend hashes the
// phrase and runs the RC4 key schedule once, here, and keeps the scheduled
// state (258 bytes), so that a call only copies it. The Windows backend
// acquires the provider and derives the key once, here, shared by every copy;
// a copy duplicates the derived key (CryptDuplicateKey), so that each call
// starts the keystream afresh on a key of its own, and the shared handles go
// with the last holder's Clear or destruction.
//
// Copying a key copies what it holds; Clear and the destructor overwrite it.
class Rc4Key {
 public:
  // Holds no key: TransformOnce fails.
  Rc4Key() = default;
  explicit Rc4Key(const std::string& pass_phrase);
  Rc4Key(const Rc4Key& other);
  Rc4Key& operator=(const Rc4Key& other);
  ~Rc4Key();

  bool IsSet() const { return set_; }

  // Overwrites what the key holds; it holds no key afterwards.
  void Clear();

  // Transforms length bytes at data with the keystream that starts at this
  // key (encryption and decryption are the same XOR with the keystream;
  // `encrypt` picks the platform call that is used). The key is used up: it
  // is cleared on return, so call this on a copy of the key that is kept.
  // Returns a buffer of length bytes from malloc, never null for length 0,
  // that the caller releases with free; null when the key holds no key, the
  // platform's cipher refused a step, an allocation failed, or length is
  // negative.
  unsigned char* TransformOnce(const void* data, int length, bool encrypt);

 private:
  bool set_ = false;
#ifdef _WIN32
  std::shared_ptr<void> session_;  // provider, hash and derived key
  std::uintptr_t call_key_ = 0;    // this copy's duplicate of the key
#else
  arcfour_ctx schedule_;
#endif
};

}  // namespace platform

#endif  // QUIBEX_PLATFORM_CIPHER_H_
