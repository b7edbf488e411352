#include "tools/bench/event_load.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <unordered_map>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = std::size_t{64} * 1024;
constexpr std::uint32_t kLargestFrame = 1u << 26;

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One client: the request it is at and that request's connection.
struct Client {
  int index = 0;
  std::size_t next = 0;  // the frame being exchanged
  int fd = -1;
  bool reading = false;
  std::size_t sent = 0;
  std::string reply;  // kept from request to request, so its buffer is reused
  Clock::time_point began;
};

class LoadThread {
 public:
  LoadThread(const EventLoadOptions& options, const std::function<std::string(int c, int k)>& key,
             int first, int step)
      : options_(options), key_(key), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    for (int c = first; c < static_cast<int>(options.frames.size()); c += step) {
      clients_.emplace_back();
      clients_.back().index = c;
    }
  }
  ~LoadThread() {
    if (epoll_ >= 0) close(epoll_);
  }
  LoadThread(const LoadThread&) = delete;
  LoadThread& operator=(const LoadThread&) = delete;

  void Run(Clock::time_point start) {
    const double cpu_before = ThreadCpuSeconds();
    last_answer_ = start;
    std::vector<char> buffer(kReadBuffer);
    for (Client& c : clients_) Begin(&c);
    const auto deadline = start + options_.time_limit;
    epoll_event events[256];
    while (active_ > 0 && Clock::now() < deadline) {
      const int n = epoll_wait(epoll_, events, 256, 50);
      for (int i = 0; i < n; ++i) Step(static_cast<Client*>(events[i].data.ptr), buffer.data());
    }
    for (Client& c : clients_) {
      if (c.next < Frames(c).size()) {
        if (c.fd >= 0) close(c.fd);
        figures_.lost += static_cast<int>(Frames(c).size() - c.next);
      }
    }
    figures_.seconds = std::chrono::duration<double>(last_answer_ - start).count();
    figures_.own_cpu_s = ThreadCpuSeconds() - cpu_before;
  }

  const EventLoadFigures& figures() const { return figures_; }

 private:
  const std::vector<std::string>& Frames(const Client& c) const {
    return options_.frames[static_cast<std::size_t>(c.index)];
  }

  // Opens the connection of the client's next request, or ends the client.
  void Begin(Client* c) {
    while (c->next < Frames(*c).size()) {
      if (Connect(c)) {
        ++active_;
        return;
      }
      ++figures_.lost;
      ++c->next;
    }
  }

  bool Connect(Client* c) {
    c->began = Clock::now();
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->fd < 0) return false;
    const int one = 1;
    // The port is chosen at connect, per destination, so that connections in
    // TIME_WAIT to an earlier server's port do not use up a source address.
    setsockopt(c->fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr =
        htonl(0x7F000002u + static_cast<std::uint32_t>(c->index % std::max(1, options_.sources)));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port =
        htons(options_.ports.empty()
                  ? options_.port
                  : options_.ports[static_cast<std::size_t>(c->index) % options_.ports.size()]);
    epoll_event e{};
    e.events = EPOLLOUT;
    e.data.ptr = c;
    c->reading = false;
    c->sent = 0;
    c->reply.clear();
    if (bind(c->fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        (connect(c->fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
         errno != EINPROGRESS) ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &e) != 0) {
      close(c->fd);
      c->fd = -1;
      return false;
    }
    return true;
  }

  void Step(Client* c, char* buffer) {
    if (!c->reading) {
      Send(c);
    } else {
      Receive(c, buffer);
    }
  }

  void Send(Client* c) {
    int error = 0;
    socklen_t size = sizeof error;
    const std::string& frame = Frames(*c)[c->next];
    if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      End(c, false);
      return;
    }
    const ssize_t n = send(c->fd, frame.data() + c->sent, frame.size() - c->sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      End(c, false);
      return;
    }
    if (n > 0) c->sent += static_cast<std::size_t>(n);
    if (c->sent < frame.size()) return;
    c->reading = true;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = c;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &e);
  }

  void Receive(Client* c, char* buffer) {
    const ssize_t n = recv(c->fd, buffer, kReadBuffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      End(c, false);
      return;
    }
    c->reply.append(buffer, static_cast<std::size_t>(n));
    // Empty frames (keep-alive probes) before the reply are skipped.
    while (c->reply.size() >= 4 && c->reply.compare(0, 4, std::string(4, '\0')) == 0) {
      c->reply.erase(0, 4);
    }
    if (c->reply.size() < 4) return;
    const auto* b = reinterpret_cast<const unsigned char*>(c->reply.data());
    const std::uint32_t length =
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    if (length > kLargestFrame) {
      End(c, false);
      return;
    }
    if (c->reply.size() < 4 + static_cast<std::size_t>(length)) return;
    c->reply.resize(4 + static_cast<std::size_t>(length));
    End(c, Passes(*c));
  }

  bool Passes(const Client& c) {
    const int k = static_cast<int>(c.next);
    const std::string key = key_ ? key_(c.index, k) : std::string();
    if (!key.empty()) {
      auto seen = passed_.find(key);
      if (seen != passed_.end() && seen->second == c.reply) return true;
    }
    if (!options_.check(c.index, k, c.reply)) return false;
    if (!key.empty()) passed_[key] = c.reply;
    return true;
  }

  // Ends the client's current request, answered or lost, and starts the next.
  void End(Client* c, bool answered) {
    close(c->fd);
    c->fd = -1;
    --active_;
    if (answered) {
      const auto now = Clock::now();
      figures_.micros.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(now - c->began).count());
      ++figures_.answered;
      last_answer_ = now;
    } else {
      ++figures_.lost;
    }
    ++c->next;
    Begin(c);
  }

  const EventLoadOptions& options_;
  const std::function<std::string(int c, int k)>& key_;
  int epoll_;
  std::vector<Client> clients_;
  int active_ = 0;
  std::unordered_map<std::string, std::string> passed_;
  Clock::time_point last_answer_;
  EventLoadFigures figures_;
};

}  // namespace

EventLoadFigures RunEventLoad(const EventLoadOptions& options,
                              const std::function<std::string(int c, int k)>& key) {
  const int threads = std::max(1, options.threads);
  std::vector<std::unique_ptr<LoadThread>> loads;
  loads.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    loads.push_back(std::make_unique<LoadThread>(options, key, t, threads));
  }
  const auto start = Clock::now();
  std::vector<std::thread> running;
  running.reserve(loads.size());
  for (auto& load : loads) running.emplace_back([&load, start] { load->Run(start); });
  for (auto& t : running) t.join();
  EventLoadFigures all;
  for (const auto& load : loads) {
    const EventLoadFigures& f = load->figures();
    all.micros.insert(all.micros.end(), f.micros.begin(), f.micros.end());
    all.answered += f.answered;
    all.lost += f.lost;
    all.seconds = std::max(all.seconds, f.seconds);
    all.own_cpu_s += f.own_cpu_s;
  }
  return all;
}

}  // namespace bench
