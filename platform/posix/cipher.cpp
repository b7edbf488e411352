// nettle backend of platform/cipher.h: the key keeps the RC4 state scheduled
// with the MD5 digest of the pass phrase.
#include "platform/cipher.h"

#include <nettle/md5.h>
#include <string.h>  // explicit_bzero

#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

// A wipe that the compiler may not drop as a dead store.
void Wipe(void* p, std::size_t size) { explicit_bzero(p, size); }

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

unsigned char* Rc4Key::TransformOnce(const void* data, int length, bool /*encrypt*/) {
  unsigned char* out = nullptr;
  if (set_ && length >= 0 && (length == 0 || data != nullptr)) {
    out = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
    if (out != nullptr && length > 0) {
      // The keystream runs on in the key's own state, which Clear then wipes.
      arcfour_crypt(&schedule_, static_cast<std::size_t>(length), out,
                    static_cast<const std::uint8_t*>(data));
    }
  }
  Clear();
  return out;
}

}  // namespace platform
