#include "ade/file_cipher.h"

namespace ADE {

namespace {

bool ValidInput(const void* data, int length) {
  return length >= 0 && (data != nullptr || length == 0);
}

}  // namespace

// RC4 output is as long as its input, so `length` keeps its value.
platform::MallocBuffer EncryptFileData(const void* data, int& length) {
  if (!ValidInput(data, length)) return nullptr;
  return Transport::EncryptBuffer(data, length);
}

platform::MallocBuffer DecryptFileData(const void* data, int& length) {
  if (!ValidInput(data, length)) return nullptr;
  return Transport::DecryptBuffer(data, length);
}

}  // namespace ADE
