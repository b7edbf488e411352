// The cipher primitives behind the pass-phrase cipher: RC4 keyed with the
// 16-byte MD5 digest of the pass phrase, a fresh keystream for every call.
//
// Thread safety: a Rc4Key is a plain value with no shared state; distinct
// keys may be used on any number of threads at once. A KeptRc4Key is the one
// key shared between threads: every function of it may run on any thread.
#ifndef QUIBEX_PLATFORM_CIPHER_H_
#define QUIBEX_PLATFORM_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <memory>
#else
#include <nettle/arcfour.h>

#include <atomic>
#endif

#include "platform/mutex.h"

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
  // Holds no key: TransformInto fails.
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
  // `encrypt` picks the platform call that is used) and writes them into the
  // caller's `out`, which has room for length bytes and is either data itself
  // or does not overlap it. The key is used up: it is cleared on return, so
  // call this on a copy of the key that is kept. False, with out zeroed, when
  // the key holds no key, the platform's cipher refused a step, length is
  // negative, or data or out is null with a length.
  bool TransformInto(const void* data, int length, void* out, bool encrypt);

 private:
  friend class KeptRc4Key;

  bool set_ = false;
#ifdef _WIN32
  std::shared_ptr<void> session_;  // provider, hash and derived key
  std::uintptr_t call_key_ = 0;    // this copy's duplicate of the key
#else
  arcfour_ctx schedule_;
#endif
};

// The key of the pass phrase that is set, kept for calls on any thread: each
// call takes a copy of its own and uses that up. On POSIX the scheduled
// state is published under a sequence number, so that a copy takes no lock
// and no atomic read-modify-write: a copy that overlapped a change of the
// pass phrase is taken again, so it is always one whole key, old or new. On
// Windows a copy duplicates the derived key under a mutex.
class KeptRc4Key {
 public:
  KeptRc4Key() = default;
  KeptRc4Key(const KeptRc4Key&) = delete;
  KeptRc4Key& operator=(const KeptRc4Key&) = delete;

  // Makes the key outside any lock, then publishes it for the next call.
  void Set(const std::string& pass_phrase);
  // Overwrites the kept key: calls fail from then on.
  void Clear();
  bool IsSet() const;
  // Rc4Key::TransformInto on a copy of the kept key of the call's own.
  bool TransformInto(const void* data, int length, void* out, bool encrypt) const;

 private:
#ifdef _WIN32
  Rc4Key Copy() const;  // duplicates the derived key under the lock

  mutable Mutex mutex_;
  Rc4Key key_ GUARDED_BY(mutex_);
#else
  static constexpr std::size_t kWords = (sizeof(arcfour_ctx) + 7) / 8;
  // Stores what `key` holds under the sequence; callers hold writer_.
  void Publish(const Rc4Key& key) REQUIRES(writer_);
  // Copies the published state into *state; whether a key is set.
  bool CopyState(arcfour_ctx* state) const;

  Mutex writer_;                            // orders Set and Clear among themselves
  std::atomic<std::uint32_t> sequence_{0};  // odd while a change is under way
  std::atomic<bool> set_{false};
  std::atomic<std::uint64_t> words_[kWords] = {};
#endif
};

}  // namespace platform

#endif  // QUIBEX_PLATFORM_CIPHER_H_
