/*
 * Tests the file cipher in three ways: a round trip, a byte comparison with the transport cipher,
 * and calls that must give null. The fixture sets the pass phrase before each of its tests and
 * clears it afterwards; the last test runs without the fixture.
 */
#include "ade/file_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ADE {
namespace {

class FileCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { Transport::SetPassPhrase("file cipher test phrase"); }
  void TearDown() override { Transport::ClearPassPhrase(); }
};

TEST_F(FileCipherTest, DecryptGivesBackInputAndKeepsLength) {
  for (int size : {0, 1, 48, 100000}) {
    std::vector<unsigned char> input(size);
    // Values wrap at 256: index 19 gives 248, index 20 gives 261, stored as 5.
    for (int i = 0; i < size; ++i) input[i] = static_cast<unsigned char>(i * 13 + 1);
    int length = size;
    platform::MallocBuffer encrypted = EncryptFileData(input.data(), length);
    ASSERT_NE(encrypted, nullptr) << size;
    EXPECT_EQ(length, size);
    platform::MallocBuffer decrypted = DecryptFileData(encrypted.get(), length);
    ASSERT_NE(decrypted, nullptr) << size;
    EXPECT_EQ(length, size);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), decrypted.get())) << size;
  }
}

// Holds only while equal phrase and input give equal output, with no random part per call.
TEST_F(FileCipherTest, MatchesTransportCipher) {
  const std::string text = "same bytes as on the wire";
  int length = static_cast<int>(text.size());
  platform::MallocBuffer file = EncryptFileData(text.data(), length);
  platform::MallocBuffer wire = Transport::EncryptBuffer(text.data(), length);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(wire, nullptr);
  EXPECT_EQ(0, std::memcmp(file.get(), wire.get(), length));
}

TEST_F(FileCipherTest, RefusesNullDataAndNegativeLength) {
  int length = 4;
  EXPECT_EQ(EncryptFileData(nullptr, length), nullptr);
  length = -1;
  EXPECT_EQ(DecryptFileData("abc", length), nullptr);
}

// "abc" with length 3 is valid input, so null can only come from the cleared phrase.
TEST(FileCipherWithoutPassPhraseTest, Fails) {
  Transport::ClearPassPhrase();
  int length = 3;
  EXPECT_EQ(EncryptFileData("abc", length), nullptr);
  EXPECT_EQ(DecryptFileData("abc", length), nullptr);
}

}  // namespace
}  // namespace ADE
