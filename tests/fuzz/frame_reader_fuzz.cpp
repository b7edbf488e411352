// libFuzzer harness for NET::FrameReader, the frame cutter of the socket
// pipe, fed from a buffer as a socket would feed it: the stream ends where
// the input ends, so every cut (inside a length, inside a body) is tried.
//
// Besides crashes and out-of-bounds access, it checks the bodies against a
// plain reading of the same bytes (same count, same bytes, empty frames
// skipped), that a stream cut short ends as a lost connection, and that the
// receive buffer never grows beyond twice what has arrived (a peer that only
// announces a long frame costs no more than it sent). Inputs go beyond the
// initial receive buffer, so that its growth is tried:
// fuzz-max-len: 40000
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/frame_reader.h"
#include "net/pipe.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "frame_reader_fuzz: %s\n", what);
  std::abort();
}

std::uint32_t Length(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The frames a plain reading finds: whole bodies up to the first cut or
// over-long length.
std::vector<std::string> Expected(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> bodies;
  std::size_t at = 0;
  while (size - at >= 4) {
    const std::uint32_t length = Length(data + at);
    at += 4;
    if (length > NET::kMaxFrameLength || size - at < length) break;
    if (length > 0) bodies.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  NET::FrameReader reader;
  std::vector<std::string> bodies;
  const NET::FrameReader::Read end = reader.Run(
      [&](char* into, std::uint32_t length) {
        if (size - at < length) {
          // What a socket would hand over before the peer closed.
          std::memcpy(into, data + at, size - at);
          at = size;
          return NET::FrameReader::Read::kLost;
        }
        std::memcpy(into, data + at, length);
        at += length;
        if (reader.Capacity() > std::max<std::size_t>(NET::kInitialReceiveBuffer, 2 * at)) {
          Fail("the buffer grew beyond twice the bytes that arrived");
        }
        return NET::FrameReader::Read::kDone;
      },
      [&](const char* body, int length) {
        if (length <= 0) Fail("an empty body was delivered");
        bodies.emplace_back(body, static_cast<std::size_t>(length));
      });
  if (end != NET::FrameReader::Read::kLost) Fail("a stream that ends must end as lost");
  if (bodies != Expected(data, size)) Fail("the bodies differ from a plain reading");
  return 0;
}
