#include "platform/cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

TEST(PlatformCipherTest, KeystreamOfKnownPassPhrase) {
  const unsigned char zeros[16] = {};
  const unsigned char expected[16] = {0xb6, 0xfb, 0x1c, 0x2f, 0x3c, 0xae, 0xbc, 0x9d,
                                      0x0b, 0x97, 0x40, 0x11, 0x32, 0x7a, 0x41, 0x40};
  for (bool encrypt : {true, false}) {
    unsigned char* out = PassPhraseRc4("abcdefghij123456789", zeros, 16, encrypt);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(0, std::memcmp(out, expected, 16)) << "encrypt=" << encrypt;
    std::free(out);
  }
}

TEST(PlatformCipherTest, NullDataWithLengthFails) {
  EXPECT_EQ(PassPhraseRc4("x", nullptr, 4, true), nullptr);
}

}  // namespace
}  // namespace platform
