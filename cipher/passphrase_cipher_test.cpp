/*
 * Checks the pass-phrase cipher against a fixed vector, by round trips, on empty and failing
 * input, and while other threads change the phrase. The phrase is process-wide state, so the
 * fixture sets it before each of its tests and clears it afterwards, and a test may replace it
 * without affecting the next. Many checks encrypt zero bytes: RC4 combines data and keystream by
 * XOR, so the output is then the keystream itself and shows directly which key was used.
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

// Two lower-case digits per byte, high half first, so a mismatch shows up as readable text.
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
  // Decrypting is the same XOR as encrypting, hence the same expected text in both directions.
  CipherBuffer back = DecryptBuffer(zeros, 16);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Hex(back.get(), 16), "b6fb1c2f3caebc9d0b974011327a4140");
}

// The variant that writes into the caller's buffer gives the bytes of the one
// that allocates, into a separate buffer and in place.
TEST_F(PassPhraseCipherTest, IntoGivesTheBytesOfBuffer) {
  std::vector<unsigned char> input(10000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * 13 + 1);
  // Pairs the allocating and the writing function of one direction, so that both directions run
  // through the same checks.
  struct Variant {
    const char* name;
    CipherBuffer (*buffer)(const void*, int);
    bool (*into)(const void*, int, void*);
  };
  for (const Variant& v : {Variant{"encrypt", EncryptBuffer, EncryptInto},
                           Variant{"decrypt", DecryptBuffer, DecryptInto}}) {
    SCOPED_TRACE(v.name);
    unsigned char zeros[16] = {};
    // Input and output are the same array here, the in-place use the header allows.
    ASSERT_TRUE(v.into(zeros, 16, zeros));
    EXPECT_EQ(Hex(zeros, 16), "b6fb1c2f3caebc9d0b974011327a4140");
    const int length = static_cast<int>(input.size());
    const CipherBuffer expected = v.buffer(input.data(), length);
    ASSERT_NE(expected, nullptr);
    std::vector<unsigned char> out(input.size());
    ASSERT_TRUE(v.into(input.data(), length, out.data()));
    EXPECT_EQ(0, std::memcmp(out.data(), expected.get(), input.size()));
    std::vector<unsigned char> in_place = input;
    ASSERT_TRUE(v.into(in_place.data(), length, in_place.data()));
    // Compared before the failing calls below, since a failed call may zero out.
    EXPECT_EQ(in_place, out);
    // Null pointers are accepted with a length of 0; with a length, a null out is a failure.
    EXPECT_TRUE(v.into(nullptr, 0, nullptr));
    EXPECT_FALSE(v.into(input.data(), -1, out.data()));
    EXPECT_FALSE(v.into(input.data(), length, nullptr));
  }
}

class RoundTripTest : public PassPhraseCipherTest, public ::testing::WithParamInterface<int> {};

// Length 0 takes the empty vector's data pointer, which may be null, through both calls.
TEST_P(RoundTripTest, DecryptGivesBackInputOfEveryLength) {
  const int length = GetParam();
  std::vector<unsigned char> input(length);
  for (int i = 0; i < length; ++i) input[i] = static_cast<unsigned char>(i * 7 + 3);
  CipherBuffer encrypted = EncryptBuffer(input.data(), length);
  ASSERT_NE(encrypted, nullptr);
  // Short output may equal its input by chance, as a keystream byte of 0 leaves the data byte
  // unchanged; over more than 16 bytes that is out of the question in practice.
  if (length > 16) {
    EXPECT_NE(0, std::memcmp(encrypted.get(), input.data(), length));
  }
  CipherBuffer decrypted = DecryptBuffer(encrypted.get(), length);
  ASSERT_NE(decrypted, nullptr);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), decrypted.get()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, RoundTripTest, ::testing::Values(0, 1, 10000, 1 << 20));

// Both messages have 29 characters, so one index runs over both. If a call went on where the last
// one stopped, ea2 would differ from ea.
TEST_F(PassPhraseCipherTest, EveryBufferStartsFromTheFirstKeystreamByte) {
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

// Null stands for failure, so an empty result must be a real pointer; Transform allocates 1 byte
// for it.
TEST_F(PassPhraseCipherTest, EmptyInputGivesNonNullBuffer) {
  EXPECT_NE(EncryptBuffer(nullptr, 0), nullptr);
  EXPECT_NE(DecryptBuffer(nullptr, 0), nullptr);
}

TEST_F(PassPhraseCipherTest, NegativeLengthFails) {
  // A real byte, so that the length alone is what makes the calls fail.
  const unsigned char byte = 0;
  EXPECT_EQ(EncryptBuffer(&byte, -1), nullptr);
  EXPECT_EQ(DecryptBuffer(&byte, -1), nullptr);
}

TEST_F(PassPhraseCipherTest, DifferentPassPhraseGivesDifferentKeystream) {
  const unsigned char zeros[16] = {};
  // Replaces the fixture's phrase; TearDown clears whichever one is set.
  SetPassPhrase("another phrase");
  CipherBuffer out = EncryptBuffer(zeros, 16);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(Hex(out.get(), 16), "b6fb1c2f3caebc9d0b974011327a4140");
}

TEST_F(PassPhraseCipherTest, SettingAPassPhraseAgainGivesItsKeystreamAgain) {
  const unsigned char zeros[16] = {};
  // The phrase in between makes sure the key is really made anew and not just left in place.
  SetPassPhrase("another phrase");
  SetPassPhrase("abcdefghij123456789");
  CipherBuffer out = EncryptBuffer(zeros, 16);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Hex(out.get(), 16), "b6fb1c2f3caebc9d0b974011327a4140");
}

// Calls on other threads while the pass phrase changes or is cleared each see
// one whole key: the keystream of one phrase or of the other, or a failure
// while none is set, never a mix; both variants alike.
TEST_F(PassPhraseCipherTest, CallsDuringAChangeUseOneWholeKey) {
  const std::vector<unsigned char> zeros(256);
  // Reference output for both phrases is made before the threads start. The ASSERT also has to
  // come before them: returning from the test with a thread not yet joined would end the process.
  SetPassPhrase("another phrase");
  const CipherBuffer other = EncryptBuffer(zeros.data(), 256);
  SetPassPhrase("abcdefghij123456789");
  const CipherBuffer first = EncryptBuffer(zeros.data(), 256);
  ASSERT_TRUE(other && first);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<int> calls{0};
  // Accepts a buffer that matches one reference in all 256 bytes; a key changed halfway would
  // match neither.
  const auto whole = [&](const unsigned char* out) {
    return std::memcmp(out, first.get(), 256) == 0 || std::memcmp(out, other.get(), 256) == 0;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      std::vector<unsigned char> out(256);
      while (!stop.load()) {
        bool ok = false;
        // Two threads allocate and two write into their own buffer. Failure is a valid outcome
        // while no phrase is set, but EncryptInto must then leave zeros and not the bytes of the
        // previous round.
        if (t % 2 == 0) {
          CipherBuffer buffer = EncryptBuffer(zeros.data(), 256);
          ok = buffer == nullptr || whole(buffer.get());
        } else {
          ok = EncryptInto(zeros.data(), 256, out.data())
                   ? whole(out.data())
                   : std::all_of(out.begin(), out.end(), [](unsigned char c) { return c == 0; });
        }
        // Counted here and checked once after the join, which keeps a failure from being reported
        // thousands of times.
        if (!ok) mixed.fetch_add(1);
        calls.fetch_add(1);
      }
    });
  }
  while (calls.load() < 4) std::this_thread::yield();  // the calls are under way
  // Steps through other phrase, fixture's phrase, none: i = 0, 1, 2 and again from 3, which makes
  // 1000 full rounds.
  for (int i = 0; i < 3000; ++i) {
    if (i % 3 == 2) {
      ClearPassPhrase();
    } else {
      SetPassPhrase(i % 3 == 0 ? "another phrase" : "abcdefghij123456789");
    }
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

// Runs without the fixture, which would set a phrase, and so clears it itself.
TEST(PassPhraseCipherUnsetTest, FailsWithoutPassPhrase) {
  ClearPassPhrase();
  const unsigned char zeros[4] = {};
  EXPECT_FALSE(HasPassPhrase());
  EXPECT_EQ(EncryptBuffer(zeros, 4), nullptr);
  EXPECT_EQ(DecryptBuffer(zeros, 4), nullptr);
  // Starts from non-zero bytes, so the zeros expected below must have been written by the failing
  // call.
  unsigned char out[4] = {1, 2, 3, 4};
  EXPECT_FALSE(EncryptInto(zeros, 4, out));
  EXPECT_EQ(Hex(out, 4), "00000000");
}

}  // namespace
}  // namespace Transport
