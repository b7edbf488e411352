/*
 * Plays the remote end of a TCP connection on loopback for tests. RawConnect and
 * RawListener::Accept each hand out a RawConnection that owns its socket, and report failure by
 * returning one without a valid socket. Frame and ReadFrame mirror each other: a length field,
 * then a body encrypted under the pass phrase, which must be the same on both sides. Waits are
 * bounded, so a silent peer makes a call fail instead of hanging the test.
 */
#include "transport/test_peer.h"

#include "transport/passphrase_cipher.h"

namespace Transport {
namespace testing {
namespace {

// Limits each single wait to 20 seconds, not a whole read: ReadExactly starts a new wait after
// every piece that arrives.
constexpr int kWaitMs = 20000;

}  // namespace

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed first, and `other` is left invalid, so that each socket
    // keeps one owner.
    Close();
    socket_ = other.socket_;
    other.socket_ = platform::kInvalidSocket;
  }
  return *this;
}

bool RawConnection::SendAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int error = 0;
    // A send may take only part of the bytes, so the loop goes on from `done`.
    int n = platform::SocketSend(socket_, bytes.data() + done,
                                 static_cast<int>(bytes.size() - done), &error);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawConnection::ReadExactly(std::size_t count, std::string* out) {
  // Sized in advance so that pieces land in place; after a failure the string holds what arrived,
  // followed by zeros.
  out->assign(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    if (platform::SocketWaitReadable(socket_, kWaitMs) != 1) return false;
    int error = 0;
    int n = platform::SocketRecv(socket_, &(*out)[done], static_cast<int>(count - done), &error);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawConnection::ReadFrame(std::string* message) {
  std::string length, body;
  if (!ReadExactly(4, &length)) return false;
  std::uint32_t n = 0;
  // The lowest byte comes first on the wire, so the loop starts from the last: 2C 01 00 00 gives
  // 300. The cast keeps bytes from 80 up from turning negative.
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(length[i]);
  // Lengths above 16777216 are refused before any memory is set aside for the body.
  if (n > (1u << 24) || !ReadExactly(n, &body)) return false;
  CipherBuffer plain = DecryptBuffer(body.data(), static_cast<int>(n));
  if (plain == nullptr) return false;
  // Copied by length, since a message may contain zero bytes.
  message->assign(reinterpret_cast<const char*>(plain.get()), n);
  return true;
}

bool RawConnection::WaitForClose() {
  char byte = 0;
  for (;;) {
    if (platform::SocketWaitReadable(socket_, kWaitMs) != 1) return false;
    int error = 0;
    int n = platform::SocketRecv(socket_, &byte, 1, &error);
    if (n == 0) return true;
    // A reset counts as closed; bytes still in flight are skipped.
    if (n < 0) return error == platform::kErrConnectionReset;
  }
}

bool RawConnection::HasBytes(int timeout_ms) {
  return platform::SocketWaitReadable(socket_, timeout_ms) == 1;
}

void RawConnection::Close() {
  platform::SocketClose(socket_);
  socket_ = platform::kInvalidSocket;
}

RawListener::RawListener() {
  if (!platform::SocketStartup()) return;
  // Recorded before the steps that can fail, so the destructor balances the startup even when no
  // socket was opened.
  started_ = true;
  socket_ = platform::SocketOpenTcp();
  if (socket_ == platform::kInvalidSocket) return;
  // Port 0 lets the system pick a free port, which is read back below.
  if (platform::SocketBindLoopback(socket_, 0) != 0 || platform::SocketListen(socket_, 16) != 0) {
    return;
  }
  port_ = platform::SocketLocalPort(socket_);
}

RawListener::~RawListener() {
  platform::SocketClose(socket_);
  if (started_) platform::SocketCleanup();
}

RawConnection RawListener::Accept() {
  if (platform::SocketWaitReadable(socket_, kWaitMs) != 1) return RawConnection();
  int error = 0;
  platform::Socket s = platform::SocketAccept(socket_, &error);
  if (s != platform::kInvalidSocket) platform::SocketSetNoDelay(s);
  return RawConnection(s);
}

RawConnection RawConnect(std::uint16_t port) {
  std::uint32_t address = 0;
  if (!platform::SocketResolve("127.0.0.1", &address)) return RawConnection();
  platform::Socket s = platform::SocketOpenTcp();
  if (s == platform::kInvalidSocket) return RawConnection();
  int rc = platform::SocketConnectStart(s, address, port);
  // The connection may still be in progress; the wait then supplies the final result.
  if (rc == platform::kErrWouldBlock) rc = platform::SocketConnectWait(s, kWaitMs);
  if (rc != 0) {
    platform::SocketClose(s);
    return RawConnection();
  }
  platform::SocketSetNoDelay(s);
  return RawConnection(s);
}

std::string LengthField(std::uint32_t length) {
  std::string out(4, '\0');
  // Writes the lowest byte first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return out;
}

std::string Frame(const std::string& message) {
  CipherBuffer body = EncryptBuffer(message.data(), static_cast<int>(message.size()));
  std::string out = LengthField(static_cast<std::uint32_t>(message.size()));
  out.append(reinterpret_cast<const char*>(body.get()), message.size());
  return out;
}

}  // namespace testing
}  // namespace Transport
