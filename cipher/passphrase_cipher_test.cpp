/*
 * Checks the pass-phrase cipher through its public functions: against a fixed vector, by round
 * trips and while the phrase changes under running threads. The phrase is process-wide, so the
 * fixture sets a known one before its tests and clears it after, and a test that switches phrases
 * leaves nothing behind. Several tests encrypt zero bytes, because XOR with zero leaves the bare
 * keystream, which depends on the phrase alone.
 */
#include "cipher/passphrase_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Transport {
namespace {

// Two lowercase digits per byte, high half first: 0xb6 gives 11 and 6, hence "b6".
std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

class PassPhraseCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPassPhrase("abcdefghij123456789"); }
  void TearDown() override { ClearPassPhrase(); }
};

TEST_F(PassPhraseCipherTest, MatchesKnownVectorForZeroBytes) {
  const unsigned char zeros[16] = {};
  CipherBuffer out = EncryptBuffer(zeros, 16);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Hex(out.get(), 16), "b6fb1c2f3caebc9d0b974011327a4140");
  // RC4 applies the same XOR both ways, so decrypting zeros must show the same keystream as
  // encrypting them.
  CipherBuffer back = DecryptBuffer(zeros, 16);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Hex(back.get(), 16), "b6fb1c2f3caebc9d0b974011327a4140");
}

class RoundTripTest : public PassPhraseCipherTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoundTripTest, DecryptGivesBackInputOfEveryLength) {
  const int length = GetParam();
  std::vector<unsigned char> input(length);
  // The pattern runs 3, 10, 17 and wraps at 256: index 36 gives 255, index 37 gives 6.
  for (int i = 0; i < length; ++i) input[i] = static_cast<unsigned char>(i * 7 + 3);
  CipherBuffer encrypted = EncryptBuffer(input.data(), length);
  ASSERT_NE(encrypted, nullptr);
  // Short inputs are left out: memcmp over 0 bytes reports equality, and a single keystream byte
  // may be 0 and leave its input unchanged.
  if (length > 16) {
    EXPECT_NE(0, std::memcmp(encrypted.get(), input.data(), length));
  }
  CipherBuffer decrypted = DecryptBuffer(encrypted.get(), length);
  ASSERT_NE(decrypted, nullptr);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), decrypted.get()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, RoundTripTest, ::testing::Values(0, 1, 10000, 1 << 20));

TEST_F(PassPhraseCipherTest, EveryBufferStartsFromTheFirstKeystreamByte) {
  // Both texts have 29 characters, so one loop bound serves both.
  const std::string a = "first message of equal length";
  const std::string b = "other message of equal length";
  CipherBuffer ea = EncryptBuffer(a.data(), static_cast<int>(a.size()));
  CipherBuffer ea2 = EncryptBuffer(a.data(), static_cast<int>(a.size()));
  CipherBuffer eb = EncryptBuffer(b.data(), static_cast<int>(b.size()));
  ASSERT_TRUE(ea && ea2 && eb);
  EXPECT_EQ(0, std::memcmp(ea.get(), ea2.get(), a.size()));
  // Same keystream: ciphertext XOR plaintext is identical for both.
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(ea[i] ^ static_cast<unsigned char>(a[i]), eb[i] ^ static_cast<unsigned char>(b[i]));
  }
}

TEST_F(PassPhraseCipherTest, EmptyInputGivesNonNullBuffer) {
  EXPECT_NE(EncryptBuffer(nullptr, 0), nullptr);
  EXPECT_NE(DecryptBuffer(nullptr, 0), nullptr);
}

TEST_F(PassPhraseCipherTest, NegativeLengthFails) {
  const unsigned char byte = 0;
  EXPECT_EQ(EncryptBuffer(&byte, -1), nullptr);
  EXPECT_EQ(DecryptBuffer(&byte, -1), nullptr);
}

TEST_F(PassPhraseCipherTest, DifferentPassPhraseGivesDifferentKeystream) {
  const unsigned char zeros[16] = {};
  SetPassPhrase("another phrase");
  CipherBuffer out = EncryptBuffer(zeros, 16);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(Hex(out.get(), 16), "b6fb1c2f3caebc9d0b974011327a4140");
}

TEST_F(PassPhraseCipherTest, SettingAPassPhraseAgainGivesItsKeystreamAgain) {
  const unsigned char zeros[16] = {};
  SetPassPhrase("another phrase");
  SetPassPhrase("abcdefghij123456789");
  CipherBuffer out = EncryptBuffer(zeros, 16);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Hex(out.get(), 16), "b6fb1c2f3caebc9d0b974011327a4140");
}

// Calls on other threads while the pass phrase changes each see one whole
// key: the keystream of one phrase or of the other, never a mix of both.
TEST_F(PassPhraseCipherTest, CallsDuringAChangeUseOneWholeKey) {
  const std::vector<unsigned char> zeros(256);
  SetPassPhrase("another phrase");
  const CipherBuffer other = EncryptBuffer(zeros.data(), 256);
  SetPassPhrase("abcdefghij123456789");
  const CipherBuffer first = EncryptBuffer(zeros.data(), 256);
  // A failure here returns before any thread exists; destroying a thread that is still joinable
  // would end the process.
  ASSERT_TRUE(other && first);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        CipherBuffer out = EncryptBuffer(zeros.data(), 256);
        // A null result counts as mixed too, so a moment without a key during the change would
        // also be noticed.
        if (!out || (std::memcmp(out.get(), first.get(), 256) != 0 &&
                     std::memcmp(out.get(), other.get(), 256) != 0)) {
          mixed.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i)
    SetPassPhrase(i % 2 == 0 ? "another phrase" : "abcdefghij123456789");
  // The threads loop until they see this flag, so it must be set before the joins. The joins in
  // turn keep the captured locals alive for as long as they are used.
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

// Uses plain TEST, since the fixture's SetUp would set a phrase.
TEST(PassPhraseCipherUnsetTest, FailsWithoutPassPhrase) {
  ClearPassPhrase();
  const unsigned char zeros[4] = {};
  EXPECT_FALSE(HasPassPhrase());
  EXPECT_EQ(EncryptBuffer(zeros, 4), nullptr);
  EXPECT_EQ(DecryptBuffer(zeros, 4), nullptr);
}

}  // namespace
}  // namespace Transport
