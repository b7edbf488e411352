// Frames as the transport layer puts them on the wire, for tests that speak
// to it through a raw loopback peer. They use the current pass phrase.
#ifndef QUIBEX_TRANSPORT_TESTING_ENCRYPTED_FRAMES_H_
#define QUIBEX_TRANSPORT_TESTING_ENCRYPTED_FRAMES_H_

#include <string>

#include "tests/support/raw_peer.h"

namespace Transport {
namespace test {

// One frame as it goes on the wire: the 4-byte little-endian body length,
// then the message encrypted with the current pass phrase.
std::string EncryptedFrame(const std::string& message);

// Reads one frame from `peer` and decrypts its body with the current pass
// phrase; false on a closed peer, a timeout or a failed decryption.
bool ReadFrame(const QuibexTest::RawSocket& peer, std::string* message);

}  // namespace test
}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_TESTING_ENCRYPTED_FRAMES_H_
