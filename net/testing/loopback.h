// Loopback connections for the network tests: the socket library started
// around each test, both ends of one connection, and frames as they go on the
// wire.
#ifndef QUIBEX_NET_TESTING_LOOPBACK_H_
#define QUIBEX_NET_TESTING_LOOPBACK_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "tests/support/raw_peer.h"

namespace NET {
namespace test {

// A frame as it goes on the wire: the 4-byte little-endian length, then the
// body.
inline std::string Frame(const std::string& body) {
  return QuibexTest::LengthField(static_cast<std::uint32_t>(body.size())) + body;
}

// Both ends of one loopback connection.
struct ConnectedPair {
  QuibexTest::RawSocket ours;  // handed to the code under test
  QuibexTest::RawSocket peer;  // the raw peer
};

inline ConnectedPair Connect() {
  QuibexTest::RawListener listener;
  ConnectedPair pair;
  pair.peer = QuibexTest::RawConnect(listener.port());
  pair.ours = listener.Accept();
  EXPECT_TRUE(pair.ours.valid() && pair.peer.valid());
  return pair;
}

// Starts and stops the socket library around each test.
class SocketLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::SocketStartup()); }
  void TearDown() override { platform::SocketCleanup(); }
};

}  // namespace test
}  // namespace NET

#endif  // QUIBEX_NET_TESTING_LOOPBACK_H_
