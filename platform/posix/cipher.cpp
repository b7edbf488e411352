// nettle backend of platform/cipher.h.
#include "platform/cipher.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

unsigned char* PassPhraseRc4(const std::string& pass_phrase, const void* data, int length,
                             bool /*encrypt*/) {
  if (length < 0 || (length > 0 && data == nullptr)) return nullptr;
  std::uint8_t key[MD5_DIGEST_SIZE];
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, pass_phrase.size(), reinterpret_cast<const std::uint8_t*>(pass_phrase.data()));
  md5_digest(&md5, sizeof key, key);

  auto* out = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
  if (out == nullptr) return nullptr;
  arcfour_ctx rc4;
  arcfour_set_key(&rc4, sizeof key, key);
  if (length > 0) {
    arcfour_crypt(&rc4, static_cast<size_t>(length), out, static_cast<const std::uint8_t*>(data));
  }
  // The key schedule is the secret in memory; do not leave it behind.
  std::memset(&rc4, 0, sizeof rc4);
  std::memset(key, 0, sizeof key);
  return out;
}

}  // namespace platform
