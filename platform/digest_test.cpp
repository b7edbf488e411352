/*
 * Compares Sha256 with known digests and checks how it treats null data. Digests are compared as
 * HexText output, so a fault in the hexadecimal conversion would show up here as well.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(DigestTest, Sha256MatchesThePublishedVectorsAcrossPaddingBoundaries) {
  const struct {
    std::string input;
    const char* digest;
  } kVectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : kVectors) {
    Sha256Digest digest{};
    // Stops the test on failure, since the digest would then hold no result to compare. The
    // message gives the size because the longest input is a million characters.
    ASSERT_TRUE(Sha256(v.input.data(), v.input.size(), &digest)) << v.input.size();
    EXPECT_EQ(HexText(digest), v.digest) << v.input.size();
  }
}

TEST(DigestTest, Sha256OfNothingAcceptsNullData) {
  Sha256Digest digest{};
  ASSERT_TRUE(Sha256(nullptr, 0, &digest));
  EXPECT_EQ(HexText(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DigestTest, Sha256RefusesNullDataWithALengthAndLeavesTheDigest) {
  Sha256Digest digest;
  // A non-zero pattern, so that a refused call that zeroed the digest would be noticed; starting
  // from zeros would hide it.
  digest.fill(0x5a);
  const Sha256Digest before = digest;
  EXPECT_FALSE(Sha256(nullptr, 1, &digest));
  EXPECT_EQ(digest, before);
}

}  // namespace
}  // namespace platform
