#include "ade/file_cipher.h"

#include <cstdlib>

namespace ADE {

namespace {

bool ValidInput(const void* data, int length) {
  return length >= 0 && (data != nullptr || length == 0);
}

// RC4 output is as long as its input, so `length` keeps its value. The
// cipher writes straight into the buffer that is handed back.
platform::MallocBuffer Transform(const void* data, int length,
                                 bool (*transform)(const void*, int, void*)) {
  if (!ValidInput(data, length)) return nullptr;
  platform::MallocBuffer out(static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1)));
  if (out == nullptr || !transform(data, length, out.get())) return nullptr;
  return out;
}

}  // namespace

platform::MallocBuffer EncryptFileData(const void* data, int& length) {
  return Transform(data, length, Transport::EncryptInto);
}

platform::MallocBuffer DecryptFileData(const void* data, int& length) {
  return Transform(data, length, Transport::DecryptInto);
}

}  // namespace ADE
