// A raw TCP peer for the transport tests, written with the platform's socket
// calls, so that a test sees and makes the exact bytes on the wire. Loopback
// only. Every wait is bounded, so that a missing byte fails instead of
// hanging.
#ifndef QUIBEX_TRANSPORT_TEST_PEER_H_
#define QUIBEX_TRANSPORT_TEST_PEER_H_

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace Transport {
namespace testing {

// One connected socket. Not thread-safe; closes its socket when destroyed.
class RawConnection {
 public:
  RawConnection() = default;
  explicit RawConnection(platform::Socket s) : socket_(s) {}
  ~RawConnection() { Close(); }
  RawConnection(RawConnection&& other) noexcept : socket_(other.socket_) {
    other.socket_ = platform::kInvalidSocket;
  }
  RawConnection& operator=(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool valid() const { return socket_ != platform::kInvalidSocket; }
  // Sends every byte (several sends if the socket takes fewer).
  bool SendAll(const std::string& bytes);
  // Reads exactly `count` bytes; false on a closed peer, error or timeout.
  bool ReadExactly(std::size_t count, std::string* out);
  // Reads one frame and decrypts its body with the current pass phrase.
  bool ReadFrame(std::string* message);
  // True once the peer has closed its side (a read returns 0 bytes).
  bool WaitForClose();
  // Whether any byte is waiting, after waiting up to `timeout_ms`.
  bool HasBytes(int timeout_ms);
  void Close();

 private:
  platform::Socket socket_ = platform::kInvalidSocket;
};

// A listening socket on an ephemeral loopback port. It holds the socket
// library started for its lifetime, so that it may be made before anything
// else has started it.
class RawListener {
 public:
  RawListener();
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection; invalid after a bounded wait.
  RawConnection Accept();

 private:
  bool started_ = false;
  platform::Socket socket_ = platform::kInvalidSocket;
  std::uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port; invalid on failure.
RawConnection RawConnect(std::uint16_t port);

// One frame as it goes on the wire: the 4-byte little-endian body length,
// then the message encrypted with the current pass phrase.
std::string Frame(const std::string& message);

// The length field alone.
std::string LengthField(std::uint32_t length);

}  // namespace testing
}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_TEST_PEER_H_
