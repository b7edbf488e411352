// The fastest plain program doing the ad port's work without its meaning:
// an echo server on epoll (Linux) with one thread per processor of its own,
// the same framing (a 4-byte little-endian length, then the body), and
// buffers reused: each thread reads into one 64 KiB buffer, a connection
// keeps only the partial frame or the unsent reply it has, and every frame
// goes back as it came in one send per read. The reference of the server
// load run (tools/bench/server_load.cpp).
//
// Thread safety: RunEpollEcho owns every thread it starts; it runs until the
// process is ended by a signal.
#ifndef QUIBEX_TOOLS_BENCH_EPOLL_ECHO_H_
#define QUIBEX_TOOLS_BENCH_EPOLL_ECHO_H_

#include <sys/epoll.h>
#include <unistd.h>

#include <cstdint>

namespace bench {

// Shared with the other plain epoll reference (epoll_ad_server.h):
// the processors this process may run on (at least 1);
int UsableProcessors();
// a non-blocking socket listening on 127.0.0.1 on an ephemeral port, which
// goes to `*port`; -1 when it cannot;
int ListenLoopback(int backlog, std::uint16_t* port);
// the next connection queued on `listening`, non-blocking, with
// TCP_NODELAY; -1 when none is;
int AcceptNonBlocking(int listening);
// epoll_ctl `op` of `fd` in `epoll` for `events`, handing back `data`; true
// when it took;
bool Watch(int epoll, int op, int fd, std::uint32_t events, void* data);
// every connection queued on `listening`, each as a new T (its `fd` the
// socket) watched by `epoll` for reading; one that epoll does not take is
// closed and deleted.
template <typename T>
void AcceptInto(int listening, int epoll) {
  for (int fd = AcceptNonBlocking(listening); fd >= 0; fd = AcceptNonBlocking(listening)) {
    auto* c = new T;
    c->fd = fd;
    if (Watch(epoll, EPOLL_CTL_ADD, fd, EPOLLIN, c)) continue;
    close(fd);
    delete c;
  }
}
// the frame length at `p` (4 bytes, little-endian).
std::uint32_t LengthAt(const char* p);

// Listens on 127.0.0.1 on an ephemeral port with a backlog of `backlog`,
// says "listening on port N" on standard error as quibex-server does and
// serves with `threads` threads (0: one per processor this process may run
// on). Returns non-zero only when it cannot listen or start.
int RunEpollEcho(int threads, int backlog);

}  // namespace bench

#endif  // QUIBEX_TOOLS_BENCH_EPOLL_ECHO_H_
