/*
 * Builds and parses encrypted frames for tests; the two functions undo each other as long as the
 * pass phrase stays the same and the message is at most 16777216 bytes long.
 */
#include "transport/testing/encrypted_frames.h"

#include <cstdint>

#include "cipher/passphrase_cipher.h"

namespace Transport {
namespace test {

bool ReadFrame(const QuibexTest::RawSocket& peer, std::string* message) {
  std::string length;
  std::string body;
  if (!peer.ReadExactly(4, &length)) return false;
  std::uint32_t n = 0;
  // Starts from the last byte, the highest: 05 01 00 00 gives 261.
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(length[i]);
  if (n > (1u << 24) || !peer.ReadExactly(n, &body)) return false;
  CipherBuffer plain = DecryptBuffer(body.data(), static_cast<int>(n));
  if (plain == nullptr) return false;
  // The body's length also serves as the message's length.
  message->assign(reinterpret_cast<const char*>(plain.get()), n);
  return true;
}

std::string EncryptedFrame(const std::string& message) {
  CipherBuffer body = EncryptBuffer(message.data(), static_cast<int>(message.size()));
  std::string out = QuibexTest::LengthField(static_cast<std::uint32_t>(message.size()));
  out.append(reinterpret_cast<const char*>(body.get()), message.size());
  return out;
}

}  // namespace test
}  // namespace Transport
