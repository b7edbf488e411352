// BSD sockets backend of platform/socket.h.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// kInvalidSocket, all one bits, narrows to -1 here, so a call on it fails with EBADF, which
// becomes kErrNotSocket.
int ToFd(Socket s) { return static_cast<int>(s); }

int TranslateError(int e) {
  switch (e) {
    // Zero stays zero, so SocketConnectWait can pass the value of SO_ERROR straight through and
    // return 0 for a connected socket.
    case 0:
      return 0;
    case EINTR:
      return kErrInterrupted;
    case EINVAL:
      return kErrInvalidArgument;
    case EMFILE:
    case ENFILE:
      return kErrTooManySockets;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EALREADY:
      return kErrWouldBlock;
    case EBADF:
    case ENOTSOCK:
      return kErrNotSocket;
    case EADDRINUSE:
      return kErrAddressInUse;
    case ENETDOWN:
      return kErrNetworkDown;
    case ENETUNREACH:
      return kErrNetworkUnreachable;
    case ECONNABORTED:
    // Linux's accept passes a pending connection's protocol error on.
    case EPROTO:
      return kErrConnectionAborted;
    case ECONNRESET:
    case EPIPE:
      return kErrConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return kErrNoBuffers;
    case ENOTCONN:
      return kErrNotConnected;
    case ESHUTDOWN:
      return kErrShutDown;
    case ETIMEDOUT:
      return kErrTimedOut;
    case ECONNREFUSED:
      return kErrConnectionRefused;
    case EHOSTUNREACH:
      return kErrHostUnreachable;
    default:
      return kErrOther;
  }
}

// Call this right after the failed call, since a later library call may overwrite errno.
int LastError() { return TranslateError(errno); }

bool SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// The arguments differ in byte order: the address is stored as given, while the port comes in host
// order and is converted here, so 80 (0x0050) is stored as the bytes 00 50.
sockaddr_in MakeAddress(std::uint32_t address_network_order, std::uint16_t port) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address_network_order;
  return addr;
}

int Bind(Socket s, std::uint32_t address_network_order, std::uint16_t port) {
  // Lets a restarted server bind again while old connections sit in
  // TIME_WAIT; Linux still refuses a port that another socket listens on.
  int one = 1;
  // This has to come before bind to have an effect on it. The result is ignored, since bind itself
  // reports a port it cannot have.
  setsockopt(ToFd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = MakeAddress(address_network_order, port);
  if (bind(ToFd(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return LastError();
  return 0;
}

}  // namespace

bool SocketStartup() { return true; }
void SocketCleanup() {}

Socket SocketOpenTcp() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kInvalidSocket;
  return static_cast<Socket>(fd);
}

bool SocketResolve(const std::string& host, std::uint32_t* address_network_order) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  bool found = false;
  for (addrinfo* p = result; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
      *address_network_order = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
      found = true;
      // Leaves the loop instead of returning, so that the list is still freed below.
      break;
    }
  }
  freeaddrinfo(result);
  return found;
}

// While the attempt is under way the socket stays non-blocking, and SocketConnectWait switches it
// back once the attempt has ended. After any other outcome of connect the blocking mode is
// restored here.
int SocketConnectStart(Socket s, std::uint32_t address_network_order, std::uint16_t port) {
  if (!SetBlocking(ToFd(s), false)) return LastError();
  sockaddr_in addr = MakeAddress(address_network_order, port);
  if (connect(ToFd(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SetBlocking(ToFd(s), true);
    return 0;
  }
  // Taken before SetBlocking, whose fcntl calls may change errno.
  int e = LastError();
  if (e != kErrWouldBlock) SetBlocking(ToFd(s), true);
  return e;
}

int SocketConnectWait(Socket s, int timeout_ms) {
  pollfd p{ToFd(s), POLLOUT, 0};
  int n = poll(&p, 1, timeout_ms);
  // A signal ends the wait early and counts as still under way, so a caller's retry loop simply
  // waits again.
  if (n < 0) return errno == EINTR ? kErrWouldBlock : LastError();
  if (n == 0) return kErrWouldBlock;
  int so_error = 0;
  socklen_t len = sizeof so_error;
  // The poll event only says that the attempt has ended; SO_ERROR says how. Reading it also clears
  // it, so the result can be fetched only once.
  if (getsockopt(ToFd(s), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return LastError();
  SetBlocking(ToFd(s), true);
  // A shutdown from SocketInterrupt during the attempt can end it with a hang-up but no pending
  // error; without this test that would be reported as connected.
  if (so_error == 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return kErrConnectionAborted;
  return TranslateError(so_error);
}

int SocketSend(Socket s, const void* data, int length, int* error) {
  if (length < 0) {
    *error = kErrInvalidArgument;
    return -1;
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL leaves a plain EPIPE where SIGPIPE would be raised. A call that fails with
    // EINTR has sent nothing, so repeating it duplicates no bytes.
    n = send(ToFd(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = LastError();
    return -1;
  }
  *error = 0;
  return static_cast<int>(n);
}

// The count covers both parts: with a head of 4 and a body of 10 bytes, a return of 9 means that
// the head and 5 body bytes were taken, and the caller still has to send the last 5.
int SocketSendGather(Socket s, const void* head, int head_length, const void* body, int body_length,
                     int* error) {
  if (head_length < 0 || body_length < 0) {
    *error = kErrInvalidArgument;
    return -1;
  }
  iovec parts[2];
  parts[0].iov_base = const_cast<void*>(head);
  parts[0].iov_len = static_cast<size_t>(head_length);
  parts[1].iov_base = const_cast<void*>(body);
  parts[1].iov_len = static_cast<size_t>(body_length);
  msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_iov = parts;
  message.msg_iovlen = body_length > 0 ? 2 : 1;
  ssize_t n;
  do {
    n = sendmsg(ToFd(s), &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = LastError();
    return -1;
  }
  *error = 0;
  return static_cast<int>(n);
}

int SocketRecv(Socket s, void* buffer, int length, int* error) {
  if (length < 0) {
    *error = kErrInvalidArgument;
    return -1;
  }
  ssize_t n;
  do {
    n = recv(ToFd(s), buffer, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = LastError();
    return -1;
  }
  *error = 0;
  return static_cast<int>(n);
}

int SocketWaitReadable(Socket s, int timeout_ms) {
  pollfd p{ToFd(s), POLLIN, 0};
  int n = poll(&p, 1, timeout_ms);
  // An interrupted wait is reported like a timeout, possibly before timeout_ms has passed.
  if (n < 0) return errno == EINTR ? 0 : -1;
  // Hang-ups and errors count too, though only POLLIN was asked for: poll reports them regardless,
  // and the next receive then tells what happened.
  return n > 0 ? 1 : 0;
}

void SocketShutdown(Socket s, int how) {
  if (s == kInvalidSocket) return;
  int mode = how == kShutdownReceive ? SHUT_RD : how == kShutdownSend ? SHUT_WR : SHUT_RDWR;
  shutdown(ToFd(s), mode);
}

void SocketInterrupt(Socket s) {
  // On Linux shutdown() wakes a blocked recv and accept (SHUT_RD on a
  // listening socket) and aborts a connection attempt in progress.
  if (s == kInvalidSocket) return;
  // Unlike close, this keeps the descriptor number taken, so it cannot be reused for another file
  // while a thread may still use it.
  shutdown(ToFd(s), SHUT_RDWR);
}

void SocketClose(Socket s) {
  if (s == kInvalidSocket) return;
  close(ToFd(s));
}

bool SocketPeerAddress(Socket s, std::uint32_t* address_host_order) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  socklen_t len = sizeof addr;
  if (getpeername(ToFd(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  *address_host_order = ntohl(addr.sin_addr.s_addr);
  return true;
}

std::uint16_t SocketLocalPort(Socket s) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  socklen_t len = sizeof addr;
  // After a bind to port 0 this gives the port that the system picked.
  if (getsockname(ToFd(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

int SocketBindAddress(Socket s, std::uint32_t address_host_order, std::uint16_t port) {
  return Bind(s, htonl(address_host_order), port);
}

int SocketListen(Socket s, int backlog) {
  if (listen(ToFd(s), backlog) != 0) return LastError();
  return 0;
}

Socket SocketAccept(Socket s, int* error) { return SocketAcceptFrom(s, error, nullptr); }

Socket SocketAcceptFrom(Socket s, int* error, std::uint32_t* peer_address_host_order) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  socklen_t len = sizeof addr;
  sockaddr* from =
      peer_address_host_order != nullptr ? reinterpret_cast<sockaddr*>(&addr) : nullptr;
  int fd;
  do {
    fd = accept4(ToFd(s), from, from != nullptr ? &len : nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = LastError();
    return kInvalidSocket;
  }
  if (peer_address_host_order != nullptr) {
    *peer_address_host_order = addr.sin_family == AF_INET ? ntohl(addr.sin_addr.s_addr) : 0;
  }
  *error = 0;
  return static_cast<Socket>(fd);
}

bool SocketSetNoDelay(Socket s) {
  int one = 1;
  return setsockopt(ToFd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

}  // namespace platform
