// nettle backend of platform/cipher.h: the key keeps the RC4 state scheduled
// with the MD5 digest of the pass phrase.
#include "platform/cipher.h"

#include <nettle/md5.h>
#include <string.h>  // explicit_bzero

#include <cstdint>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// A wipe that the compiler may not drop as a dead store.
void Wipe(void* p, std::size_t size) { explicit_bzero(p, size); }

// Runs the keystream of `state` over the input into out when `keyed` and the
// input is sound; zeroes out otherwise. Whether it ran.
bool Crypt(arcfour_ctx* state, bool keyed, const void* data, int length, void* out) {
  const bool ok = keyed && length >= 0 && (length == 0 || (data != nullptr && out != nullptr));
  if (ok && length > 0) {
    arcfour_crypt(state, static_cast<std::size_t>(length), static_cast<std::uint8_t*>(out),
                  static_cast<const std::uint8_t*>(data));
  } else if (!ok && length > 0 && out != nullptr) {
    std::memset(out, 0, static_cast<std::size_t>(length));
  }
  return ok;
}
}  // namespace

Rc4Key::Rc4Key(const std::string& pass_phrase) : set_(true) {
  std::uint8_t key[MD5_DIGEST_SIZE];
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, pass_phrase.size(), reinterpret_cast<const std::uint8_t*>(pass_phrase.data()));
  md5_digest(&md5, sizeof key, key);
  arcfour_set_key(&schedule_, sizeof key, key);
  Wipe(key, sizeof key);
  Wipe(&md5, sizeof md5);
}

Rc4Key::Rc4Key(const Rc4Key& other) : set_(other.set_) {
  if (set_) schedule_ = other.schedule_;
}

Rc4Key& Rc4Key::operator=(const Rc4Key& other) {
  if (this == &other) return *this;
  if (other.set_) {
    schedule_ = other.schedule_;
    set_ = true;
  } else {
    Clear();
  }
  return *this;
}

Rc4Key::~Rc4Key() { Clear(); }

void Rc4Key::Clear() {
  if (set_) Wipe(&schedule_, sizeof schedule_);
  set_ = false;
}

// The keystream runs on in the key's own state, which Clear then wipes.
bool Rc4Key::TransformInto(const void* data, int length, void* out, bool /*encrypt*/) {
  const bool ok = Crypt(&schedule_, set_, data, length, out);
  Clear();
  return ok;
}

// The words are stored with release and loaded with acquire: a copy that
// reads any word of a change under way then reads the odd sequence number or
// a later one, and takes the copy again.
void KeptRc4Key::Publish(const Rc4Key& key) {
  std::uint64_t words[kWords] = {};
  if (key.set_) std::memcpy(words, &key.schedule_, sizeof key.schedule_);
  const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_release);
  set_.store(key.set_, std::memory_order_release);
  sequence_.store(sequence + 2, std::memory_order_release);
  Wipe(words, sizeof words);
}

void KeptRc4Key::Set(const std::string& pass_phrase) {
  const Rc4Key key(pass_phrase);
  MutexLock lock(&writer_);
  Publish(key);
}

void KeptRc4Key::Clear() {
  Rc4Key none;  // holds no key
  MutexLock lock(&writer_);
  Publish(none);
}

bool KeptRc4Key::IsSet() const { return set_.load(std::memory_order_acquire); }

// The words are read with acquire, so that the second read of the sequence
// number comes after them; the copy is taken again until it read one whole,
// settled state.
bool KeptRc4Key::CopyState(arcfour_ctx* state) const {
  auto* bytes = reinterpret_cast<unsigned char*>(state);
  constexpr std::size_t kSize = sizeof *state;
  constexpr std::size_t kLast = kWords - 1;  // only partly used
  for (;;) {
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    if ((before & 1U) != 0) {
      std::this_thread::yield();  // a change is under way
      continue;
    }
    for (std::size_t i = 0; i < kLast; ++i) {
      const std::uint64_t word = words_[i].load(std::memory_order_acquire);
      std::memcpy(bytes + i * sizeof word, &word, sizeof word);
    }
    const std::uint64_t last = words_[kLast].load(std::memory_order_acquire);
    std::memcpy(bytes + kLast * sizeof last, &last, kSize - kLast * sizeof last);
    const bool set = set_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) return set;
  }
}

// The kept state is copied onto the stack, used and wiped.
bool KeptRc4Key::TransformInto(const void* data, int length, void* out, bool /*encrypt*/) const {
  arcfour_ctx state;
  const bool keyed = CopyState(&state);
  const bool ok = Crypt(&state, keyed, data, length, out);
  Wipe(&state, sizeof state);
  return ok;
}

}  // namespace platform
