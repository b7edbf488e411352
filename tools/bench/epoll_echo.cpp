/*
 * Echoes length-prefixed frames back to their senders over loopback TCP, with one epoll loop per
 * thread, and defines the socket helpers that the ad server's loops use as well. The loops share
 * only the listening socket; a connection's state is touched by one loop alone, so nothing here
 * takes a lock. Bytes go from recv through the frame check to send, and whatever is cut short on
 * either side waits in the connection until its next event.
 */
#include "tools/bench/epoll_echo.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {

constexpr std::size_t kReadBuffer = std::size_t{64} * 1024;
constexpr std::uint32_t kLargestFrame = 1u << 26;

// One connection: what it has of a frame not yet whole, and what of its
// replies the socket has not taken.
struct Connection {
  int fd = -1;
  // Starts at a frame's length prefix, since Read removes whole frames only.
  std::string partial;
  // While this holds bytes the socket is watched for EPOLLOUT instead of EPOLLIN, so a peer that
  // does not take its replies is not read further.
  std::string unsent;
};

// The bytes of [data, data + size) that make whole frames; false when a
// length is beyond the largest frame.
bool WholeFrames(const char* data, std::size_t size, std::size_t* whole) {
  std::size_t at = 0;
  // With 10 bytes and a first length of 3, `at` moves to 7; the 3 bytes left cannot hold a prefix,
  // so `whole` is 7. A zero length counts as a frame of 4 bytes.
  while (size - at >= 4) {
    const std::uint32_t length = LengthAt(data + at);
    if (length > kLargestFrame) return false;
    if (size - at - 4 < length) break;
    at += 4 + length;
  }
  *whole = at;
  return true;
}

class Loop {
 public:
  explicit Loop(int listening) : listening_(listening), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~Loop() {
    if (epoll_ >= 0) close(epoll_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool Start() {
    // Every loop waits on the listening socket; EPOLLEXCLUSIVE wakes one.
    return epoll_ >= 0 &&
           Watch(epoll_, EPOLL_CTL_ADD, listening_, EPOLLIN | EPOLLEXCLUSIVE, nullptr);
  }

  void Run() {
    std::vector<char> buffer(kReadBuffer);
    epoll_event events[256];
    for (;;) {
      const int n = epoll_wait(epoll_, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Connection*>(events[i].data.ptr);
        // The listening socket was registered with a null pointer, which tells it apart from
        // connections. If epoll_wait fails, n is -1 and the loop simply waits again.
        if (c == nullptr) {
          AcceptInto<Connection>(listening_, epoll_);
        } else if ((events[i].events & EPOLLOUT) != 0) {
          Flush(c);
        } else {
          Read(c, buffer.data());
        }
      }
    }
  }

 private:
  void Read(Connection* c, char* buffer) {
    const ssize_t n = recv(c->fd, buffer, kReadBuffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      Close(c);
      return;
    }
    if (n < 0) return;
    // Without a leftover the frames are echoed straight from the loop's buffer; only a split frame
    // is copied into `partial`.
    const char* data = buffer;
    std::size_t size = static_cast<std::size_t>(n);
    if (!c->partial.empty()) {
      c->partial.append(buffer, size);
      data = c->partial.data();
      size = c->partial.size();
    }
    std::size_t whole = 0;
    if (!WholeFrames(data, size, &whole)) {
      Close(c);
      return;
    }
    // `data` may point into `partial`, so this comes before the trimming below. Send never closes
    // `c`, which therefore stays valid here.
    if (whole > 0) Send(c, data, whole);
    if (data == buffer) {
      c->partial.assign(data + whole, size - whole);
    } else {
      c->partial.erase(0, whole);
    }
  }

  void Send(Connection* c, const char* data, std::size_t size) {
    // Sending now would overtake the older bytes still waiting.
    if (!c->unsent.empty()) {
      c->unsent.append(data, size);
      return;
    }
    const ssize_t n = send(c->fd, data, size, MSG_NOSIGNAL);
    // A failed send counts as nothing sent, even on a hard error: the bytes are kept and Flush
    // meets the error at the next event.
    const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (sent == size) return;
    c->unsent.assign(data + sent, size - sent);
    Watch(epoll_, EPOLL_CTL_MOD, c->fd, EPOLLOUT, c);
  }

  void Flush(Connection* c) {
    const ssize_t n = send(c->fd, c->unsent.data(), c->unsent.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Close(c);
      return;
    }
    if (n > 0) c->unsent.erase(0, static_cast<std::size_t>(n));
    if (c->unsent.empty()) Watch(epoll_, EPOLL_CTL_MOD, c->fd, EPOLLIN, c);
  }

  // `c` is dangling afterwards, so callers return at once.
  static void Close(Connection* c) {
    close(c->fd);  // also takes it out of the epoll set
    delete c;
  }

  int listening_;
  int epoll_;
};

}  // namespace

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure one processor is assumed, so a caller always gets at least one thread.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// Port 0 lets the kernel choose; getsockname then reads the choice back. `*port` is set only on
// success.
int ListenLoopback(int backlog, std::uint16_t* port) {
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listening < 0 || bind(listening, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listening, backlog) != 0 ||
      getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (listening >= 0) close(listening);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return listening;
}

int AcceptNonBlocking(int listening) {
  const int fd = accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // Also the ordinary case when another loop took the connection first.
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// EPOLL_CTL_MOD replaces the stored pointer too, so `data` must be passed again with each change.
bool Watch(int epoll, int op, int fd, std::uint32_t events, void* data) {
  epoll_event e{};
  e.events = events;
  e.data.ptr = data;
  return epoll_ctl(epoll, op, fd, &e) == 0;
}

std::uint32_t LengthAt(const char* p) {
  // Unsigned bytes keep values from 0x80 up from being sign-extended. The lowest byte comes first:
  // 05 01 00 00 gives 5 + 256 = 261.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

int RunEpollEcho(int threads, int backlog) {
  std::uint16_t port = 0;
  const int listening = ListenLoopback(backlog, &port);
  if (listening < 0) {
    std::fprintf(stderr, "epoll echo: cannot listen (error %d)\n", errno);
    return 1;
  }
  if (threads <= 0) threads = UsableProcessors();
  std::vector<std::unique_ptr<Loop>> loops;
  loops.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    loops.push_back(std::make_unique<Loop>(listening));
    if (!loops.back()->Start()) {
      std::fprintf(stderr, "epoll echo: cannot start a loop (error %d)\n", errno);
      return 1;
    }
  }
  // Printed once every loop watches the socket.
  std::fprintf(stderr, "listening on port %u\n", static_cast<unsigned>(port));
  std::vector<std::thread> running;
  running.reserve(loops.size());
  for (auto& loop : loops) running.emplace_back([&loop] { loop->Run(); });
  // The loops run until the process is ended (SIGTERM from the load run).
  for (auto& t : running) t.join();
  return 0;
}

}  // namespace bench
