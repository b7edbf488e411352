// A raw TCP peer on loopback for the tests, written with the platform's
// socket calls, so that a test sees and makes the exact bytes on the wire and
// its side of a connection can misbehave at will. Every wait is bounded, so
// that a missing byte fails a test instead of hanging it.
//
// Thread safety: none; each object belongs to one test thread.
#ifndef QUIBEX_TESTS_SUPPORT_RAW_PEER_H_
#define QUIBEX_TESTS_SUPPORT_RAW_PEER_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "tests/support/wait.h"

namespace QuibexTest {

// The 4-byte little-endian length field of a frame.
inline std::string LengthField(std::uint32_t length) {
  std::string field(4, '\0');
  for (int i = 0; i < 4; ++i) field[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return field;
}

// A socket closed when the object goes.
class RawSocket {
 public:
  explicit RawSocket(platform::Socket s = platform::kInvalidSocket) : s_(s) {}
  RawSocket(RawSocket&& other) noexcept : s_(other.Release()) {}
  RawSocket& operator=(RawSocket&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  ~RawSocket() { Reset(); }
  platform::Socket get() const { return s_; }
  bool valid() const { return s_ != platform::kInvalidSocket; }
  platform::Socket Release() {
    platform::Socket s = s_;
    s_ = platform::kInvalidSocket;
    return s;
  }
  void Reset(platform::Socket s = platform::kInvalidSocket) {
    platform::SocketClose(s_);
    s_ = s;
  }

  // Sends every byte (several sends if the socket takes fewer).
  bool Write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int error = 0;
      int n = platform::SocketSend(s_, bytes.data() + done, static_cast<int>(bytes.size() - done),
                                   &error);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads exactly `count` bytes; fewer if the peer closes or kPatience runs out.
  std::string Read(std::size_t count) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (platform::SocketWaitReadable(s_, 50) <= 0) continue;
      char buffer[4096];
      int want = static_cast<int>(std::min<std::size_t>(sizeof buffer, count - got.size()));
      int error = 0;
      int n = platform::SocketRecv(s_, buffer, want, &error);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Read(count) into *out; true if all `count` bytes came.
  bool ReadExactly(std::size_t count, std::string* out) const {
    *out = Read(count);
    return out->size() == count;
  }
  // True once the peer has closed (a receive returns 0 or fails); bytes that
  // arrive before are returned through `before` when given.
  bool SeesClose(std::string* before = nullptr) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (platform::SocketWaitReadable(s_, 50) <= 0) continue;
      char buffer[4096];
      int error = 0;
      int n = platform::SocketRecv(s_, buffer, sizeof buffer, &error);
      if (n <= 0) return true;
      if (before != nullptr) before->append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }
  // True if nothing arrives (and the peer does not close) within `ms`.
  bool StaysQuiet(int ms) const { return platform::SocketWaitReadable(s_, ms) == 0; }

 private:
  platform::Socket s_;
};

// A listening socket on 127.0.0.1 and an ephemeral port. It holds the socket
// library started for its lifetime, so that it may be made before anything
// else has started it.
class RawListener {
 public:
  RawListener() : started_(platform::SocketStartup()) {
    s_.Reset(platform::SocketOpenTcp());
    EXPECT_EQ(platform::SocketBindLoopback(s_.get(), 0), 0);
    EXPECT_EQ(platform::SocketListen(s_.get(), 64), 0);
    port_ = platform::SocketLocalPort(s_.get());
  }
  ~RawListener() {
    s_.Reset();
    if (started_) platform::SocketCleanup();
  }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection (Nagle off, so that each write of a test is a
  // segment of its own), or an invalid socket after kPatience.
  RawSocket Accept() const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (platform::SocketWaitReadable(s_.get(), 50) <= 0) continue;
      int error = 0;
      RawSocket accepted(platform::SocketAccept(s_.get(), &error));
      if (accepted.valid()) platform::SocketSetNoDelay(accepted.get());
      return accepted;
    }
    return RawSocket();
  }
  // True if no connection is waiting to be accepted within `ms`.
  bool NoneWaiting(int ms) const { return platform::SocketWaitReadable(s_.get(), ms) == 0; }
  void Close() { s_.Reset(); }

 private:
  bool started_;
  RawSocket s_;
  std::uint16_t port_ = 0;
};

// A connection to 127.0.0.1:port (Nagle off unless `keep_nagle`, as the
// client's sockets keep it) from the source address `source` (host byte
// order; 0: the system's choice; any of 127.0.0.0/8 is this machine, so a
// server sees another peer), or an invalid socket.
inline RawSocket RawConnectFrom(std::uint32_t source, std::uint16_t port, bool keep_nagle = false) {
  RawSocket s(platform::SocketOpenTcp());
  std::uint32_t address = 0;
  if (!s.valid() || !platform::SocketResolve("127.0.0.1", &address)) return RawSocket();
  if (source != 0 && platform::SocketBindAddress(s.get(), source, 0) != 0) return RawSocket();
  int rc = platform::SocketConnectStart(s.get(), address, port);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (rc == platform::kErrWouldBlock && std::chrono::steady_clock::now() < deadline) {
    rc = platform::SocketConnectWait(s.get(), 50);
  }
  if (rc != 0) return RawSocket();
  if (!keep_nagle) platform::SocketSetNoDelay(s.get());
  return s;
}

// From the system's choice of source address.
inline RawSocket RawConnect(std::uint16_t port, bool keep_nagle = false) {
  return RawConnectFrom(0, port, keep_nagle);
}

}  // namespace QuibexTest

#endif  // QUIBEX_TESTS_SUPPORT_RAW_PEER_H_
