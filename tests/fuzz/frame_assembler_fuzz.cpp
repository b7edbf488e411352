// libFuzzer harness for AdServer::FrameAssembler, the ad port's frame
// cutter, fed as an event loop feeds it: the input's first byte chooses the
// size of the pieces the rest arrives in, so every cut (inside a length,
// inside a body) is tried.
//
// Besides crashes and out-of-bounds access, it checks the bodies against a
// plain reading of the same bytes (same count, same bytes, empty frames
// skipped, a stop at the first length above the limit) and that the first
// frame under way holds no more than one growth step beyond what arrived.
// fuzz-max-len: 40000
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/frame_assembler.h"

namespace {

constexpr std::uint32_t kLimit = 20000;

void Fail(const char* what) {
  std::fprintf(stderr, "frame_assembler_fuzz: %s\n", what);
  std::abort();
}

std::uint32_t Length(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::vector<std::string> Expected(const std::uint8_t* data, std::size_t size, bool* too_long) {
  std::vector<std::string> bodies;
  std::size_t at = 0;
  *too_long = false;
  while (size - at >= 4) {
    const std::uint32_t length = Length(data + at);
    at += 4;
    if (length > kLimit) {
      *too_long = true;
      break;
    }
    if (size - at < length) break;
    if (length > 0) bodies.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] + 1u;
  ++data;
  --size;
  AdServer::FrameAssembler frames(kLimit);
  std::vector<std::string> bodies;
  bool too_long = false;
  for (std::size_t at = 0; at < size && !too_long; at += piece) {
    // Each piece in a buffer of its own, so that a read past it is caught.
    const std::size_t n = std::min(piece, size - at);
    std::vector<char> part(data + at, data + at + n);
    const char* p = part.data();
    std::size_t left = part.size();
    while (left > 0) {
      const AdServer::FrameAssembler::Result r = frames.Feed(&p, &left);
      if (r == AdServer::FrameAssembler::Result::kNeedMore) break;
      if (r == AdServer::FrameAssembler::Result::kTooLong) {
        too_long = true;
        break;
      }
      if (frames.body().empty()) Fail("an empty body was delivered");
      bodies.emplace_back(frames.body().begin(), frames.body().end());
    }
    // Until a frame completes (a completed body's buffer is reused).
    if (!too_long && bodies.empty() &&
        frames.Capacity() > frames.Held() + AdServer::FrameAssembler::kGrowthStep) {
      Fail("a frame under way holds more than one step beyond what arrived");
    }
  }
  bool expected_too_long = false;
  if (bodies != Expected(data, size, &expected_too_long)) Fail("the bodies differ");
  if (too_long != expected_too_long) Fail("the length above the limit was missed");
  return 0;
}
