// The cipher primitives behind the pass-phrase cipher: RC4 keyed with the
// 16-byte MD5 digest of the pass phrase, a fresh keystream for every call.
//
// Thread safety: no shared state; callable from any number of threads.
#ifndef QUIBEX_PLATFORM_CIPHER_H_
#define QUIBEX_PLATFORM_CIPHER_H_

#include <string>

namespace platform {

// Transforms length bytes at data (encryption and decryption are the same
// XOR with the keystream; `encrypt` picks the platform call that is used).
// Returns a buffer of length bytes from malloc, never null for length 0, that
// the caller releases with free; null when the platform's cipher refused a
// step, an allocation failed, or length is negative.
unsigned char* PassPhraseRc4(const std::string& pass_phrase, const void* data, int length,
                             bool encrypt);

}  // namespace platform

#endif  // QUIBEX_PLATFORM_CIPHER_H_
