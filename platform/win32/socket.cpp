// Winsock backend of platform/socket.h.
#include "platform/windows_prelude.h"
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstring>
#include <mutex>
#include <set>

#include "platform/socket.h"

namespace platform {
namespace {

SOCKET ToHandle(Socket s) { return static_cast<SOCKET>(s); }

// Winsock already speaks in the numbers the layers above test.
int LastError() {
  int e = WSAGetLastError();
  return e == 0 ? kErrOther : e;
}

bool SetBlocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

sockaddr_in MakeAddress(std::uint32_t address_network_order, std::uint16_t port) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address_network_order;
  return addr;
}

int Bind(Socket s, std::uint32_t address_network_order, std::uint16_t port) {
  // Without this another process could bind the same port with
  // SO_REUSEADDR and take over our connections.
  BOOL one = TRUE;
  setsockopt(ToHandle(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
             sizeof one);
  sockaddr_in addr = MakeAddress(address_network_order, port);
  if (bind(ToHandle(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return LastError();
  return 0;
}

timeval ToTimeval(int timeout_ms) {
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return tv;
}

// Winsock has no dependable way to wake a thread blocked in a receive, send
// or accept: shutdown() does not reach a listening socket, and CancelIoEx
// misses a call that has not begun yet. So SocketInterrupt marks the socket
// here, and the blocking calls below wait in short slices and look at the
// mark between them. Leaked on purpose: a thread may still look at it while
// static objects are destroyed at exit.
class InterruptMarks {
 public:
  void Mark(SOCKET s) {
    std::lock_guard<std::mutex> lock(mutex_);
    marked_.insert(s);
  }
  void Forget(SOCKET s) {
    std::lock_guard<std::mutex> lock(mutex_);
    marked_.erase(s);
  }
  bool IsMarked(SOCKET s) {
    std::lock_guard<std::mutex> lock(mutex_);
    return marked_.count(s) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<SOCKET> marked_;
};

InterruptMarks& Marks() {
  static InterruptMarks* marks = new InterruptMarks;
  return *marks;
}

constexpr int kSliceMs = 50;
constexpr int kInterruptedResult = -2;

// Waits until the socket is readable (or writable): 0 ready,
// kInterruptedResult once SocketInterrupt marked it, -1 with *error.
int WaitReady(SOCKET s, bool for_write, int* error) {
  for (;;) {
    if (Marks().IsMarked(s)) return kInterruptedResult;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = ToTimeval(kSliceMs);
    int n = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) {
      *error = LastError();
      return -1;
    }
    if (n > 0) return 0;
  }
}

}  // namespace

bool SocketStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void SocketCleanup() { WSACleanup(); }

Socket SocketOpenTcp() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  // Child processes must not inherit our connections.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Socket>(s);
}

bool SocketResolve(const std::string& host, std::uint32_t* address_network_order) {
  // gethostbyname keeps its result per thread, so concurrent callers are safe.
  hostent* h = gethostbyname(host.c_str());  // NOLINT(concurrency-mt-unsafe)
  if (h == nullptr || h->h_addrtype != AF_INET || h->h_length != 4 || h->h_addr_list == nullptr ||
      h->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(address_network_order, h->h_addr_list[0], 4);
  return true;
}

int SocketConnectStart(Socket s, std::uint32_t address_network_order, std::uint16_t port) {
  if (!SetBlocking(ToHandle(s), false)) return LastError();
  sockaddr_in addr = MakeAddress(address_network_order, port);
  if (connect(ToHandle(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SetBlocking(ToHandle(s), true);
    return 0;
  }
  int e = LastError();
  if (e == WSAEINPROGRESS) e = kErrWouldBlock;
  if (e != kErrWouldBlock) SetBlocking(ToHandle(s), true);
  return e;
}

int SocketConnectWait(Socket s, int timeout_ms) {
  if (Marks().IsMarked(ToHandle(s))) return kErrConnectionAborted;
  // A failed attempt shows in the exception set, a successful one in the
  // write set.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(ToHandle(s), &writable);
  FD_SET(ToHandle(s), &failed);
  timeval tv = ToTimeval(timeout_ms);
  int n = select(0, nullptr, &writable, &failed, &tv);
  if (n == SOCKET_ERROR) return LastError();
  if (n == 0) return kErrWouldBlock;
  int so_error = 0;
  int len = sizeof so_error;
  if (getsockopt(ToHandle(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) !=
      0) {
    return LastError();
  }
  SetBlocking(ToHandle(s), true);
  if (so_error == 0 && FD_ISSET(ToHandle(s), &failed)) return kErrConnectionAborted;
  return so_error;
}

int SocketSend(Socket s, const void* data, int length, int* error) {
  if (length < 0) {
    *error = kErrInvalidArgument;
    return -1;
  }
  int wait = WaitReady(ToHandle(s), true, error);
  if (wait == -1) return -1;
  if (wait == kInterruptedResult) {
    *error = kErrConnectionReset;  // as POSIX reports a send after shutdown (EPIPE)
    return -1;
  }
  int n = send(ToHandle(s), static_cast<const char*>(data), length, 0);
  if (n == SOCKET_ERROR) {
    *error = LastError();
    // A send after a local shutdown: POSIX says EPIPE, which maps to reset.
    if (*error == WSAESHUTDOWN) *error = kErrConnectionReset;
    return -1;
  }
  *error = 0;
  return n;
}

int SocketSendGather(Socket s, const void* head, int head_length, const void* body, int body_length,
                     int* error) {
  if (head_length < 0 || body_length < 0) {
    *error = kErrInvalidArgument;
    return -1;
  }
  int wait = WaitReady(ToHandle(s), true, error);
  if (wait == -1) return -1;
  if (wait == kInterruptedResult) {
    *error = kErrConnectionReset;
    return -1;
  }
  WSABUF parts[2];
  parts[0].len = static_cast<ULONG>(head_length);
  parts[0].buf = static_cast<char*>(const_cast<void*>(head));
  parts[1].len = static_cast<ULONG>(body_length);
  parts[1].buf = static_cast<char*>(const_cast<void*>(body));
  DWORD sent = 0;
  if (WSASend(ToHandle(s), parts, body_length > 0 ? 2 : 1, &sent, 0, nullptr, nullptr) ==
      SOCKET_ERROR) {
    *error = LastError();
    if (*error == WSAESHUTDOWN) *error = kErrConnectionReset;
    return -1;
  }
  *error = 0;
  return static_cast<int>(sent);
}

int SocketRecv(Socket s, void* buffer, int length, int* error) {
  if (length < 0) {
    *error = kErrInvalidArgument;
    return -1;
  }
  int wait = WaitReady(ToHandle(s), false, error);
  if (wait == -1) return -1;
  if (wait == kInterruptedResult) {
    *error = 0;
    return 0;  // as after a shutdown on POSIX
  }
  int n = recv(ToHandle(s), static_cast<char*>(buffer), length, 0);
  if (n == SOCKET_ERROR) {
    *error = LastError();
    return -1;
  }
  *error = 0;
  return n;
}

int SocketWaitReadable(Socket s, int timeout_ms) {
  if (Marks().IsMarked(ToHandle(s))) return 1;  // a shut-down socket reads as closed
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(ToHandle(s), &readable);
  timeval tv = ToTimeval(timeout_ms);
  int n = select(0, &readable, nullptr, nullptr, &tv);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

void SocketShutdown(Socket s, int how) {
  if (s == kInvalidSocket) return;
  shutdown(ToHandle(s), how == kShutdownReceive ? SD_RECEIVE
                        : how == kShutdownSend  ? SD_SEND
                                                : SD_BOTH);
}

void SocketInterrupt(Socket s) {
  // The mark ends the sliced waits of receive, send and accept, also those
  // that begin later; shutdown and CancelIoEx end a call already inside
  // Winsock where the platform allows it.
  if (s == kInvalidSocket) return;
  Marks().Mark(ToHandle(s));
  shutdown(ToHandle(s), SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(ToHandle(s)), nullptr);
}

void SocketClose(Socket s) {
  if (s == kInvalidSocket) return;
  // Forgotten first: once closed, the handle value may be given to a new
  // socket, which must not inherit the mark.
  Marks().Forget(ToHandle(s));
  closesocket(ToHandle(s));
}

bool SocketPeerAddress(Socket s, std::uint32_t* address_host_order) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  int len = sizeof addr;
  if (getpeername(ToHandle(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  *address_host_order = ntohl(addr.sin_addr.s_addr);
  return true;
}

std::uint16_t SocketLocalPort(Socket s) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  int len = sizeof addr;
  if (getsockname(ToHandle(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

int SocketBindAddress(Socket s, std::uint32_t address_host_order, std::uint16_t port) {
  return Bind(s, htonl(address_host_order), port);
}

int SocketListen(Socket s, int backlog) {
  if (listen(ToHandle(s), backlog) != 0) return LastError();
  return 0;
}

Socket SocketAccept(Socket s, int* error) { return SocketAcceptFrom(s, error, nullptr); }

Socket SocketAcceptFrom(Socket s, int* error, std::uint32_t* peer_address_host_order) {
  int wait = WaitReady(ToHandle(s), false, error);
  if (wait == -1) return kInvalidSocket;
  if (wait == kInterruptedResult) {
    *error = kErrInvalidArgument;  // as POSIX reports accept after shutdown
    return kInvalidSocket;
  }
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  int len = sizeof addr;
  sockaddr* from =
      peer_address_host_order != nullptr ? reinterpret_cast<sockaddr*>(&addr) : nullptr;
  SOCKET a = accept(ToHandle(s), from, from != nullptr ? &len : nullptr);
  if (a == INVALID_SOCKET) {
    *error = LastError();
    return kInvalidSocket;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(a), HANDLE_FLAG_INHERIT, 0);
  if (peer_address_host_order != nullptr) {
    *peer_address_host_order = addr.sin_family == AF_INET ? ntohl(addr.sin_addr.s_addr) : 0;
  }
  *error = 0;
  return static_cast<Socket>(a);
}

bool SocketSetNoDelay(Socket s) {
  BOOL one = TRUE;
  return setsockopt(ToHandle(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                    sizeof one) == 0;
}

}  // namespace platform
