/*
 * Exercises the socket layer against the real network stack, over loopback, so no outside peer is
 * needed. The fixture starts the socket library around each test and supplies a listener on a free
 * port, a connect loop with a time limit, and a connected pair built from both. The tests then
 * check data transfer, the translation of system errors to Winsock numbers, and that an interrupt
 * ends calls begun before or after it. Each test closes its own sockets, and those with a helper
 * thread join it before closing the socket it used.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SocketStartup()); }
  void TearDown() override { SocketCleanup(); }

  // A listening socket on an ephemeral loopback port.
  Socket Listen(std::uint16_t* port) {
    Socket s = SocketOpenTcp();
    // EXPECT rather than ASSERT, because gtest's fatal checks work only in functions that return
    // void.
    EXPECT_NE(s, kInvalidSocket);
    // Port 0 lets the system pick a free port, so parallel test runs do not collide;
    // SocketLocalPort reads it back.
    EXPECT_EQ(SocketBindLoopback(s, 0), 0);
    EXPECT_EQ(SocketListen(s, 5), 0);
    *port = SocketLocalPort(s);
    return s;
  }

  static int Connect(Socket s, std::uint16_t port) {
    std::uint32_t address = 0;
    if (!SocketResolve("127.0.0.1", &address)) return -1;
    int rc = SocketConnectStart(s, address, port);
    // At most 100 waits of 100 ms, so a stuck attempt gives up after about 10 seconds with
    // kErrWouldBlock.
    for (int i = 0; rc == kErrWouldBlock && i < 100; ++i) rc = SocketConnectWait(s, 100);
    return rc;
  }

  // A listener and a client connected to it over loopback, with the
  // accepted end. The test closes all three.
  struct ConnectedPair {
    Socket listener = kInvalidSocket;
    Socket client = kInvalidSocket;
    Socket accepted = kInvalidSocket;
  };
  // A failed ASSERT in here returns only from this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void Connected(ConnectedPair* pair) {
    std::uint16_t port = 0;
    pair->listener = Listen(&port);
    pair->client = SocketOpenTcp();
    ASSERT_EQ(Connect(pair->client, port), 0);
    int error = 0;
    // One thread is enough: the system completes the handshake for a listening socket, so the
    // connection already waits in the backlog.
    pair->accepted = SocketAccept(pair->listener, &error);
    ASSERT_NE(pair->accepted, kInvalidSocket);
  }
};

TEST_F(SocketTest, ConnectSendReceiveAndPeerAddress) {
  ConnectedPair pair;
  ASSERT_NO_FATAL_FAILURE(Connected(&pair));
  const Socket listener = pair.listener;
  const Socket client = pair.client;
  const Socket accepted = pair.accepted;
  int error = 0;
  EXPECT_TRUE(SocketSetNoDelay(accepted));

  EXPECT_EQ(SocketSend(client, "abc", 3, &error), 3);
  char buffer[8] = {};
  int got = 0;
  // TCP keeps no message borders, so the three bytes may arrive in pieces.
  while (got < 3) {
    int n = SocketRecv(accepted, buffer + got, 3 - got, &error);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::string(buffer, 3), "abc");
  std::uint32_t peer = 0;
  ASSERT_TRUE(SocketPeerAddress(accepted, &peer));
  EXPECT_EQ(peer, 0x7F000001u);

  SocketClose(client);
  EXPECT_EQ(SocketRecv(accepted, buffer, 1, &error), 0);  // peer closed its side
  SocketClose(accepted);
  SocketClose(listener);
}

TEST_F(SocketTest, RefusedConnectionReportsWinsockRefused) {
  std::uint16_t port = 0;
  Socket listener = Listen(&port);
  SocketClose(listener);  // nothing listens there now
  Socket client = SocketOpenTcp();
  EXPECT_EQ(Connect(client, port), kErrConnectionRefused);
  SocketClose(client);
}

TEST_F(SocketTest, BindingAPortInUseFails) {
  std::uint16_t port = 0;
  Socket listener = Listen(&port);
  Socket second = SocketOpenTcp();
  // The wildcard address includes loopback, so it conflicts with the listener despite the
  // SO_REUSEADDR that the POSIX Bind sets.
  EXPECT_EQ(SocketBindAny(second, port), kErrAddressInUse);
  SocketClose(second);
  SocketClose(listener);
}

TEST_F(SocketTest, UnresolvableHostFails) {
  std::uint32_t address = 0;
  EXPECT_FALSE(SocketResolve("no-such-host.invalid", &address));
}

TEST_F(SocketTest, SendToResetPeerReportsConnectionLoss) {
  ConnectedPair pair;
  ASSERT_NO_FATAL_FAILURE(Connected(&pair));
  const Socket listener = pair.listener;
  const Socket client = pair.client;
  const Socket accepted = pair.accepted;
  int error = 0;
  SocketClose(accepted);
  SocketClose(listener);
  // The first send may still be taken; a later one meets the reset.
  int rc = 0;
  // Up to 50 sends 10 ms apart give the reset about half a second to arrive.
  for (int i = 0; i < 50 && rc >= 0; ++i) {
    rc = SocketSend(client, "x", 1, &error);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(error == kErrConnectionReset || error == kErrConnectionAborted) << error;
  SocketClose(client);
}

TEST_F(SocketTest, InterruptWakesBlockedReceive) {
  ConnectedPair pair;
  ASSERT_NO_FATAL_FAILURE(Connected(&pair));
  const Socket listener = pair.listener;
  const Socket client = pair.client;
  const Socket accepted = pair.accepted;
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    char byte;
    int e = 0;
    SocketRecv(accepted, &byte, 1, &e);
    returned = true;
  });
  // Gives the reader time to block in the receive. If it is slower, the test still ends, since an
  // interrupt also affects later calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SocketInterrupt(accepted);
  reader.join();  // a hang here is the failure
  EXPECT_TRUE(returned);
  SocketClose(accepted);
  SocketClose(client);
  SocketClose(listener);
}

TEST_F(SocketTest, InterruptWakesBlockedAccept) {
  std::uint16_t port = 0;
  Socket listener = Listen(&port);
  std::atomic<bool> returned{false};
  std::thread acceptor([&] {
    int e = 0;
    Socket s = SocketAccept(listener, &e);
    // The interrupted accept yields kInvalidSocket, which SocketClose ignores.
    SocketClose(s);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SocketInterrupt(listener);
  acceptor.join();
  EXPECT_TRUE(returned);
  SocketClose(listener);
}

// The fault: an interrupt that reaches only a call already blocked, so that a
// thread about to enter recv or accept when Stop comes blocks for ever.
TEST_F(SocketTest, InterruptAlsoEndsCallsMadeAfterIt) {
  ConnectedPair pair;
  ASSERT_NO_FATAL_FAILURE(Connected(&pair));
  const Socket listener = pair.listener;
  const Socket client = pair.client;
  const Socket accepted = pair.accepted;
  int error = 0;

  SocketInterrupt(accepted);
  SocketInterrupt(listener);
  char byte;
  EXPECT_EQ(SocketRecv(accepted, &byte, 1, &error), 0);
  // A timeout of 0 only polls: the socket must count as readable at once.
  EXPECT_EQ(SocketWaitReadable(accepted, 0), 1);
  EXPECT_EQ(SocketSend(accepted, "x", 1, &error), -1);
  EXPECT_EQ(error, kErrConnectionReset);
  EXPECT_EQ(SocketAccept(listener, &error), kInvalidSocket);
  // The peer sees the connection end.
  EXPECT_EQ(SocketRecv(client, &byte, 1, &error), 0);
  SocketClose(accepted);
  SocketClose(client);
  SocketClose(listener);
}

}  // namespace
}  // namespace platform
