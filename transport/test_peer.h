// The raw TCP peer of the transport tests: the shared loopback peer, plus the
// encrypted frames that the transport layer puts on the wire.
#ifndef QUIBEX_TRANSPORT_TEST_PEER_H_
#define QUIBEX_TRANSPORT_TEST_PEER_H_

#include <cstdint>
#include <string>

#include "tests/support/raw_peer.h"

namespace Transport {
namespace testing {

using quibex_test::LengthField;
using quibex_test::RawConnect;
using quibex_test::RawListener;
using quibex_test::RawSocket;

// One frame as it goes on the wire: the 4-byte little-endian body length,
// then the message encrypted with the current pass phrase.
std::string EncryptedFrame(const std::string& message);

// Reads one frame from `peer` and decrypts its body with the current pass
// phrase; false on a closed peer, a timeout or a failed decryption.
bool ReadFrame(const RawSocket& peer, std::string* message);

}  // namespace testing
}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_TEST_PEER_H_
