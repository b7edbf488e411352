// The socket wrappers that are the same on every backend, in terms of the
// backend's own (posix/socket.cpp, win32/socket.cpp).
#include "platform/socket.h"

namespace platform {
namespace {

constexpr std::uint32_t kAnyAddress = 0;                // 0.0.0.0
constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1

}  // namespace

int SocketBindAny(Socket s, std::uint16_t port) { return SocketBindAddress(s, kAnyAddress, port); }

int SocketBindLoopback(Socket s, std::uint16_t port) {
  return SocketBindAddress(s, kLoopbackAddress, port);
}

}  // namespace platform
