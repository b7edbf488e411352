// The file cipher: the pass-phrase cipher applied to the files of the storage
// folder, with the length passed by reference.
//
// Thread safety: both functions may run on any thread.
#ifndef QUIBEX_ADE_FILE_CIPHER_H_
#define QUIBEX_ADE_FILE_CIPHER_H_

#include "cipher/passphrase_cipher.h"

namespace ADE {

// Takes the input length from `length` and, on success, writes the output
// length back (always equal to the input length). The result is a new malloc'd
// buffer that the caller owns; null on failure (no pass phrase set, a negative
// length, null data with a length, or the platform's cipher failing), and
// `length` is then not to be relied upon.
platform::MallocBuffer EncryptFileData(const void* data, int& length);
platform::MallocBuffer DecryptFileData(const void* data, int& length);

}  // namespace ADE

#endif  // QUIBEX_ADE_FILE_CIPHER_H_
