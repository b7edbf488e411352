/*
 * Checks Rc4Key by transforming zero bytes: XOR with zero leaves the bare keystream, which is
 * compared with a known one. Since TransformInto uses its key up, the checks that need a key again
 * work on copies, and the others make a key of their own.
 */
#include "platform/cipher.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform {
namespace {

const char kPhrase[] = "abcdefghij123456789";
const unsigned char kZeros[16] = {};
const unsigned char kKeystream[16] = {0xb6, 0xfb, 0x1c, 0x2f, 0x3c, 0xae, 0xbc, 0x9d,
                                      0x0b, 0x97, 0x40, 0x11, 0x32, 0x7a, 0x41, 0x40};

// True when a copy of `key` turns 16 zero bytes into the known keystream.
bool GivesKnownKeystream(const Rc4Key& key, bool encrypt) {
  // The parameter stays unused-up, so one key can be checked repeatedly.
  Rc4Key copy = key;
  unsigned char out[16];
  return copy.TransformInto(kZeros, 16, out, encrypt) && std::memcmp(out, kKeystream, 16) == 0;
}

TEST(PlatformCipherTest, KeystreamOfKnownPassPhrase) {
  const Rc4Key key(kPhrase);
  EXPECT_TRUE(GivesKnownKeystream(key, true));
  EXPECT_TRUE(GivesKnownKeystream(key, false));
}

TEST(PlatformCipherTest, KeptKeyStartsEveryCopyAtTheFirstKeystreamByte) {
  const Rc4Key key(kPhrase);
  // If copies shared a keystream position, the second round would continue where the first stopped
  // and no longer match.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(GivesKnownKeystream(key, true)) << "call " << i;
  Rc4Key assigned;
  assigned = key;
  EXPECT_TRUE(GivesKnownKeystream(assigned, true));
}

TEST(PlatformCipherTest, TransformUsesTheKeyUp) {
  Rc4Key key(kPhrase);
  unsigned char out[16];
  ASSERT_TRUE(key.TransformInto(kZeros, 16, out, true));
  EXPECT_FALSE(key.IsSet());
  EXPECT_FALSE(key.TransformInto(kZeros, 16, out, true));
}

TEST(PlatformCipherTest, KeyWithoutPassPhraseFails) {
  Rc4Key cleared(kPhrase);
  cleared.Clear();
  Rc4Key overwritten(kPhrase);
  // Assigning an empty key must also drop the key already held, not just copy nothing over it.
  overwritten = Rc4Key();
  for (Rc4Key* key : {&cleared, &overwritten}) {
    EXPECT_FALSE(key->IsSet());
    unsigned char out[16];
    EXPECT_FALSE(key->TransformInto(kZeros, 16, out, true));
  }
}

TEST(PlatformCipherTest, BadInputFails) {
  unsigned char out[4];
  // Each case gets a fresh key, because a failed call clears its key too: a reused one would fail
  // for having no key, whatever the input.
  Rc4Key null_data(kPhrase);
  EXPECT_FALSE(null_data.TransformInto(nullptr, 4, out, true));
  Rc4Key null_out(kPhrase);
  EXPECT_FALSE(null_out.TransformInto(kZeros, 4, nullptr, true));
  Rc4Key negative(kPhrase);
  EXPECT_FALSE(negative.TransformInto(kZeros, -1, out, true));
}

}  // namespace
}  // namespace platform
