// A small interface over BSD sockets and Winsock: IPv4 TCP only.
//
// Thread safety: every function may be called from any thread. A socket may
// be used by two threads at once only as the network layer does it: one
// thread blocked in a receive, accept or connect wait while another sends on
// it or calls SocketInterrupt on it. SocketClose is called once, after every
// other user of the socket is done with it.
//
// Errors are reported as Winsock error numbers on both platforms, so that the
// layers above test one set of codes. No send raises SIGPIPE. A send on a
// socket whose sending side was shut down locally fails with
// kErrConnectionReset on both (POSIX says EPIPE, Winsock WSAESHUTDOWN).
#ifndef QUIBEX_PLATFORM_SOCKET_H_
#define QUIBEX_PLATFORM_SOCKET_H_

#include <cstdint>
#include <string>

namespace platform {

// Wide enough for a Winsock SOCKET and a POSIX descriptor.
using Socket = std::uintptr_t;
constexpr Socket kInvalidSocket = ~static_cast<Socket>(0);

// Winsock error numbers.
enum SocketError : int {
  kErrInterrupted = 10004,
  kErrInvalidArgument = 10022,
  kErrTooManySockets = 10024,  // POSIX EMFILE and ENFILE: out of descriptors
  kErrWouldBlock = 10035,      // also "connection attempt still under way"
  kErrNotSocket = 10038,
  kErrAddressInUse = 10048,
  kErrNetworkDown = 10050,
  kErrNetworkUnreachable = 10051,
  kErrConnectionAborted = 10053,
  kErrConnectionReset = 10054,  // POSIX ECONNRESET and EPIPE
  kErrNoBuffers = 10055,        // POSIX ENOBUFS and ENOMEM
  kErrNotConnected = 10057,
  kErrShutDown = 10058,
  kErrTimedOut = 10060,
  kErrConnectionRefused = 10061,
  kErrHostUnreachable = 10065,
  kErrHostNotFound = 11001,
  kErrOther = 10000,  // anything without a closer Winsock number
};

enum ShutdownMode : int { kShutdownReceive = 0, kShutdownSend = 1, kShutdownBoth = 2 };

// Starts and stops the socket library (WSAStartup for version 1.1 on
// Windows; nothing on POSIX). Startup returns false when the library refuses.
bool SocketStartup();
void SocketCleanup();

// A new blocking IPv4 stream socket, or kInvalidSocket.
Socket SocketOpenTcp();

// Resolves a host name or dotted IPv4 text to its first IPv4 address, in
// network byte order. False when the host does not resolve.
bool SocketResolve(const std::string& host, std::uint32_t* address_network_order);

// Begins a connection to address:port without blocking. Returns 0 when
// connected at once, kErrWouldBlock while the attempt is under way (finish it
// with SocketConnectWait), or the error.
int SocketConnectStart(Socket s, std::uint32_t address_network_order, std::uint16_t port);

// Waits up to timeout_ms for an attempt begun by SocketConnectStart. Returns
// 0 when connected (the socket is blocking again), kErrWouldBlock when the
// attempt is still under way, or the attempt's error.
int SocketConnectWait(Socket s, int timeout_ms);

// One send. Returns the number of bytes the socket took, or -1 with *error.
int SocketSend(Socket s, const void* data, int length, int* error);

// One send of `head` followed by `body` (a gather send: sendmsg, WSASend
// with two buffers), so that both leave in one segment when they fit and
// nothing is copied into a combined buffer. Returns the number of bytes the
// socket took from both together, or -1 with *error. body may be null when
// body_length is 0.
int SocketSendGather(Socket s, const void* head, int head_length, const void* body, int body_length,
                     int* error);

// One receive of at most length bytes. Returns the count, 0 when the peer
// closed its side (or the socket was shut down), or -1 with *error.
int SocketRecv(Socket s, void* buffer, int length, int* error);

// Waits until the socket is readable (data, a pending connection, a closed
// peer or an error): 1 readable, 0 timed out, -1 failed.
int SocketWaitReadable(Socket s, int timeout_ms);

// shutdown() with one of the ShutdownMode values. Errors are ignored.
void SocketShutdown(Socket s, int how);

// Makes a receive, send, accept or connect wait that another thread is
// blocked in on this socket return, and every later one return at once: a
// receive then returns 0, a send fails with kErrConnectionReset, an accept
// fails, SocketWaitReadable returns 1. The socket stays open; close it after
// every other thread is done with it. (Winsock cannot wake every blocked call,
// so that backend waits in slices of 50 ms and checks for the interrupt in
// between: a blocked call returns within about one slice.)
void SocketInterrupt(Socket s);

// Closes the socket. kInvalidSocket is ignored.
void SocketClose(Socket s);

// The peer's IPv4 address in host byte order (127.0.0.1 is 0x7F000001).
bool SocketPeerAddress(Socket s, std::uint32_t* address_host_order);

// The local port the socket is bound to, in host byte order, or 0.
std::uint16_t SocketLocalPort(Socket s);

// Binds to 0.0.0.0:port. Returns 0 or the error (kErrAddressInUse when
// another socket listens there).
int SocketBindAny(Socket s, std::uint16_t port);

// Binds to 127.0.0.1:port. Returns 0 or the error.
int SocketBindLoopback(Socket s, std::uint16_t port);

// Binds to address:port, the address in host byte order (a client's source
// address: 127.0.0.2 is 0x7F000002). Returns 0 or the error.
int SocketBindAddress(Socket s, std::uint32_t address_host_order, std::uint16_t port);

// Starts listening. Returns 0 or the error.
int SocketListen(Socket s, int backlog);

// Accepts one connection: the new socket, or kInvalidSocket with *error.
Socket SocketAccept(Socket s, int* error);
// SocketAccept that also gives the peer's IPv4 address (0 for another
// family) from the accept itself.
Socket SocketAcceptFrom(Socket s, int* error, std::uint32_t* peer_address_host_order);

// Switches Nagle's algorithm off. False on failure.
bool SocketSetNoDelay(Socket s);

}  // namespace platform

#endif  // QUIBEX_PLATFORM_SOCKET_H_
