#include "server/core/frame_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/raw_peer.h"

namespace AdServer {
namespace {

using QuibexTest::LengthField;

// Every frame body that `stream` holds, fed in pieces of `piece` bytes;
// `*too_long` tells whether a length above the limit stopped it.
std::vector<std::string> Frames(const std::string& stream, std::size_t piece, std::uint32_t max,
                                bool* too_long) {
  FrameAssembler frames(max);
  std::vector<std::string> out;
  *too_long = false;
  for (std::size_t at = 0; at < stream.size() && !*too_long; at += piece) {
    // A copy of just this piece, so that the sanitizer sees any read past it.
    const std::string part = stream.substr(at, piece);
    std::vector<char> bytes(part.begin(), part.end());
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
      const FrameAssembler::Result r = frames.Feed(&data, &size);
      if (r == FrameAssembler::Result::kNeedMore) break;
      if (r == FrameAssembler::Result::kTooLong) {
        *too_long = true;
        break;
      }
      out.emplace_back(frames.body().begin(), frames.body().end());
    }
  }
  return out;
}

// The fault this guards against: a frame cut where a read ended (inside
// the length field or the body) lost or repeated bytes, or a probe between
// two frames was taken for a frame.
TEST(FrameAssemblerTest, FramesSplitAtEveryByteComeOutWholeAndProbesAreSkipped) {
  const std::string stream = LengthField(0) + LengthField(5) + "hello" + LengthField(0) +
                             LengthField(1) + "x" + LengthField(3) + "abc";
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    bool too_long = false;
    EXPECT_EQ(Frames(stream, piece, 100, &too_long),
              (std::vector<std::string>{"hello", "x", "abc"}));
    EXPECT_FALSE(too_long);
  }
}

TEST(FrameAssemblerTest, ALengthAboveTheLimitStopsAtItsLengthField) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> frames;
    bool too_long;
  };
  const Case cases[] = {
      {"at_the_limit", LengthField(8) + "12345678", {"12345678"}, false},
      {"one_above", LengthField(9) + "123456789", {}, true},
      {"after_a_frame", LengthField(2) + "ok" + LengthField(0xFFFFFFFFu) + "zz", {"ok"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool too_long = false;
    EXPECT_EQ(Frames(c.stream, 3, 8, &too_long), c.frames);
    EXPECT_EQ(too_long, c.too_long);
  }
}

// The fault: a buffer sized by the announced length, so that a peer that
// sends four bytes costs the whole limit.
TEST(FrameAssemblerTest, AnAnnouncedLengthCostsOnlyTheBytesThatCame) {
  FrameAssembler frames(64u << 20);
  const std::string stream = LengthField(64u << 20) + "abc";
  const char* data = stream.data();
  std::size_t size = stream.size();
  EXPECT_EQ(frames.Feed(&data, &size), FrameAssembler::Result::kNeedMore);
  EXPECT_EQ(frames.Held(), 7u);
  EXPECT_LE(frames.Capacity(), 3 + FrameAssembler::kGrowthStep);
  // As the bytes come, the spare room stays one growth step at most.
  const std::string piece(1000, 'p');
  for (int i = 0; i < 300; ++i) {
    data = piece.data();
    size = piece.size();
    ASSERT_EQ(frames.Feed(&data, &size), FrameAssembler::Result::kNeedMore);
    ASSERT_LE(frames.Capacity(), frames.Held() + FrameAssembler::kGrowthStep) << i;
  }
}

}  // namespace
}  // namespace AdServer
