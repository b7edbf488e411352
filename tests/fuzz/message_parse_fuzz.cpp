// libFuzzer harness for ADE::Message::Parse.
//
// Besides crashes and out-of-bounds reads (the input is copied into an exactly
// sized heap buffer so that AddressSanitizer sees any read past its end), it
// checks that parsing is a fixed point after one round: whatever the input,
// parse -> serialize -> parse gives the same fields, and serializing those
// again gives the same bytes.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ade/message.h"

namespace {

// An exactly sized copy: no slack after the last byte.
std::unique_ptr<unsigned char[]> ExactCopy(const void* data, std::size_t size) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  return copy;
}

void Fail(const char* what) {
  std::fprintf(stderr, "message_parse_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) return 0;
  const std::unique_ptr<unsigned char[]> input = ExactCopy(data, size);

  ADE::Message first;
  first.Parse(input.get(), static_cast<int>(size));
  if (!first.buffer.empty()) Fail("Parse left bytes in buffer");
  first.Serialize();

  const std::size_t length = first.buffer.size();
  const std::unique_ptr<unsigned char[]> serialized = ExactCopy(first.buffer.data(), length);
  ADE::Message second(serialized.get(), static_cast<int>(length));
  if (!(second == first)) Fail("reparsing the serialized form changed the fields");
  second.Serialize();
  if (second.buffer != first.buffer) Fail("serializing the reparsed message changed the bytes");
  // Only a message with the protocol version survives parsing.
  const bool parsed = first.version == ADE::kProtocolVersion;
  if (!parsed && !(first == ADE::Message())) Fail("a failed parse left fields behind");
  return 0;
}
