// The pass-phrase cipher: RC4 with the MD5 digest of the shared pass phrase
// as key, a fresh keystream for every buffer, output as long as input. It
// protects the frame bodies on the wire and the files in the storage folder.
//
// The pass phrase is a process-wide setting made by the plug-in at start-up.
// No pass phrase is built in: until one is set, both functions fail. Setting
// it makes the key once (platform::KeptRc4Key); each call runs on a copy of it.
//
// Thread safety: every function may be called from any thread.
#ifndef QUIBEX_CIPHER_PASSPHRASE_CIPHER_H_
#define QUIBEX_CIPHER_PASSPHRASE_CIPHER_H_

#include <string>

#include "platform/malloc_buffer.h"

namespace Transport {

// A buffer made by the cipher: `length` bytes from malloc, released with free.
using CipherBuffer = platform::MallocBuffer;

// Sets the pass phrase used from the next call on. The value is kept in
// memory only and is never logged or written anywhere.
void SetPassPhrase(const std::string& pass_phrase);

// Forgets the pass phrase: the cipher fails until a new one is set.
void ClearPassPhrase();

bool HasPassPhrase();

// `length` bytes of ciphertext (or plaintext) for the `length` bytes at data.
// An empty input gives an empty, non-null buffer. Null when no pass phrase is
// set, length is negative, or the platform's cipher fails.
CipherBuffer EncryptBuffer(const void* data, int length);
CipherBuffer DecryptBuffer(const void* data, int length);

// The same bytes written into the caller's `out`, which has room for length
// bytes and is either data itself (in place) or does not overlap it; nothing
// is allocated. False, with out zeroed, when no pass phrase is set, length is
// negative, data or out is null with a length, or the platform's cipher fails.
bool EncryptInto(const void* data, int length, void* out);
bool DecryptInto(const void* data, int length, void* out);

}  // namespace Transport

#endif  // QUIBEX_CIPHER_PASSPHRASE_CIPHER_H_
