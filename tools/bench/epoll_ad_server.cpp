#include "tools/bench/epoll_ad_server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "platform/clock.h"
#include "server/core/reply_frame.h"
#include "server/core/zone_file.h"
#include "tools/bench/epoll_echo.h"

namespace bench {
namespace {

constexpr std::size_t kReadBuffer = std::size_t{64} * 1024;
// quibex-server's default request limit.
constexpr std::uint32_t kLargestFrame = 1u << 20;

using Frame = std::shared_ptr<const std::string>;

struct Connection {
  int fd = -1;
  std::string partial;  // a frame not yet whole
  Frame out;            // the reply the socket has not taken all of
  std::size_t out_at = 0;
  bool committing = false;  // its report is with the committer
  bool gone = false;        // the peer left meanwhile: closed once the commit is back
  std::string report_id;
};

// What every loop serves from, made at start.
struct Content {
  AdServer::ZoneTable zones;
  std::map<std::string, Frame> banners;  // by content name: the file reply's frame
};

class Loop;

// The one committing thread: appends the reports waiting, as they came,
// with one write and one fdatasync, then hands each back to its loop. A
// report id seen before is not stored again (its ids are kept in memory).
class Committer {
 public:
  explicit Committer(int fd) : fd_(fd) {}
  void Submit(Loop* loop, Connection* c, std::string id, const char* bytes, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({loop, c, std::move(id), std::string(bytes, size)});
    changed_.notify_one();
  }
  void Run();

 private:
  struct Job {
    Loop* loop;
    Connection* c;
    std::string id;
    std::string bytes;
  };
  int fd_;
  std::unordered_set<std::string> stored_;  // the committing thread's
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
};

// The bytes of `message` as the wire has them: its length, then the message
// encrypted.
Frame MessageFrame(const ADE::Message& message) {
  std::string plain;
  message.SerializeTo(plain);
  return AdServer::ReplyFrame(plain);
}

class Loop {
 public:
  Loop(const Content* content, Committer* committer, int listening)
      : content_(content),
        committer_(committer),
        listening_(listening),
        epoll_(epoll_create1(EPOLL_CLOEXEC)),
        wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Loop() {
    if (epoll_ >= 0) close(epoll_);
    if (wake_ >= 0) close(wake_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool Start() {
    // Every loop waits on the listening socket; EPOLLEXCLUSIVE wakes one.
    return epoll_ >= 0 && wake_ >= 0 &&
           Watch(epoll_, EPOLL_CTL_ADD, listening_, EPOLLIN | EPOLLEXCLUSIVE, &listening_) &&
           Watch(epoll_, EPOLL_CTL_ADD, wake_, EPOLLIN, &wake_);
  }

  void Run() {
    std::vector<char> buffer(kReadBuffer);
    epoll_event events[256];
    for (;;) {
      const int n = epoll_wait(epoll_, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        void* at = events[i].data.ptr;
        if (at == &listening_) {
          AcceptInto<Connection>(listening_, epoll_);
        } else if (at == &wake_) {
          TakeCommitted();
        } else if ((events[i].events & EPOLLOUT) != 0) {
          Flush(static_cast<Connection*>(at));
        } else {
          Read(static_cast<Connection*>(at), buffer.data());
        }
      }
    }
  }

  // The committer's thread: the reports of `done` are on disk.
  void Committed(std::vector<Connection*>* done) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      committed_.insert(committed_.end(), done->begin(), done->end());
    }
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // Only a full counter fails, and then the loop is woken anyway.
    }
  }

 private:
  void Read(Connection* c, char* buffer) {
    const ssize_t n = recv(c->fd, buffer, kReadBuffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      if (!c->committing) {
        Close(c);
        return;
      }
      c->gone = true;
      epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
      return;
    }
    if (c->committing || c->out != nullptr) return;  // one request a connection
    char* data = buffer;
    std::size_t size = static_cast<std::size_t>(n);
    if (!c->partial.empty()) {
      c->partial.append(buffer, size);
      data = &c->partial[0];
      size = c->partial.size();
    }
    std::size_t at = 0;
    while (size - at >= 4) {
      const std::uint32_t length = LengthAt(data + at);
      if (length > kLargestFrame) {
        Close(c);
        return;
      }
      if (size - at - 4 < length) break;
      at += 4 + length;
      if (length == 0) continue;  // a probe
      if (!Handle(c, data + at - length, length)) return;
      c->partial.clear();
      return;
    }
    if (data == buffer) {
      c->partial.assign(data + at, size - at);
    } else {
      c->partial.erase(0, at);
    }
  }

  // Answers the request in the `length` bytes at `body` (decrypted in
  // place); false when `c` was closed.
  bool Handle(Connection* c, char* body, std::uint32_t length) {
    const int size = static_cast<int>(length);
    if (!Transport::DecryptInto(body, size, body)) {
      Close(c);
      return false;
    }
    const ADE::Message request(body, size);
    ADE::Message reply(request.kind, "", "", ADE::kProtocolVersion);
    switch (request.kind) {
      case ADE::kZoneKind: {
        reply.zone = request.zone;
        const auto it = content_->zones.find(request.zone);
        if (it != content_->zones.end()) reply.bannerItems = it->second;
        return Send(c, MessageFrame(reply));
      }
      case ADE::kFileKind: {
        const auto it = content_->banners.find(request.contentName);
        if (it != content_->banners.end()) return Send(c, it->second);
        reply.contentName = request.contentName;
        return Send(c, MessageFrame(reply));
      }
      case ADE::kReportKind:
        c->committing = true;
        c->report_id = request.reportId;
        committer_->Submit(this, c, request.reportId, body, length);
        return true;
      default:
        Close(c);
        return false;
    }
  }

  void TakeCommitted() {
    std::uint64_t count = 0;
    if (read(wake_, &count, sizeof count) < 0) return;
    std::vector<Connection*> done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done.swap(committed_);
    }
    for (Connection* c : done) {
      c->committing = false;
      if (c->gone) {
        Close(c);
        continue;
      }
      ADE::Message reply(ADE::kReportKind, "", "", ADE::kProtocolVersion);
      reply.reportId = c->report_id;
      Send(c, MessageFrame(reply));
    }
  }

  // False when `c` was closed.
  bool Send(Connection* c, Frame frame) {
    if (frame == nullptr) {
      Close(c);
      return false;
    }
    const ssize_t n = send(c->fd, frame->data(), frame->size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Close(c);
      return false;
    }
    const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (sent == frame->size()) return true;
    c->out = std::move(frame);
    c->out_at = sent;
    Watch(epoll_, EPOLL_CTL_MOD, c->fd, EPOLLOUT, c);
    return true;
  }

  void Flush(Connection* c) {
    const ssize_t n =
        send(c->fd, c->out->data() + c->out_at, c->out->size() - c->out_at, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Close(c);
      return;
    }
    if (n > 0) c->out_at += static_cast<std::size_t>(n);
    if (c->out_at < c->out->size()) return;
    c->out.reset();
    Watch(epoll_, EPOLL_CTL_MOD, c->fd, EPOLLIN, c);
  }

  static void Close(Connection* c) {
    close(c->fd);  // also takes it out of the epoll set
    delete c;
  }

  const Content* const content_;
  Committer* const committer_;
  int listening_;
  int epoll_;
  int wake_;
  std::mutex mutex_;
  std::vector<Connection*> committed_;  // guarded by mutex_
};

void Committer::Run() {
  std::vector<Job> jobs;
  std::string batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !jobs_.empty(); });
      jobs.swap(jobs_);
    }
    batch.clear();
    for (const Job& job : jobs) {
      if (!stored_.insert(job.id).second) continue;
      const std::size_t size = job.bytes.size();
      for (int i = 0; i < 4; ++i) batch.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
      batch += job.bytes;
    }
    std::size_t at = 0;
    while (at < batch.size()) {
      const ssize_t n = write(fd_, batch.data() + at, batch.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the load run then finds the store short
      at += static_cast<std::size_t>(n);
    }
    fdatasync(fd_);
    // Handed back a loop at a time, in the order they came.
    std::map<Loop*, std::vector<Connection*>> by_loop;
    for (const Job& job : jobs) by_loop[job.loop].push_back(job.c);
    for (auto& entry : by_loop) entry.first->Committed(&entry.second);
    jobs.clear();
  }
}

bool ReadContent(const std::string& folder, Content* content) {
  std::string error;
  if (!AdServer::ReadZoneFile(folder + "/zone.ini", platform::CurrentSystemTime(), &content->zones,
                              &error)) {
    std::fprintf(stderr, "epoll ad server: %s\n", error.c_str());
    return false;
  }
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/banners", failed)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    content->banners[name] = AdServer::FileReplyFrame(name, std::move(bytes));
    if (content->banners[name] == nullptr) return false;
  }
  return !failed;
}

}  // namespace

int RunEpollAdServer(const std::string& folder, int threads, int backlog) {
  Content content;
  if (!ReadContent(folder, &content)) return 1;
  const int store = open((folder + "/epoll_reports.bin").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  std::uint16_t port = 0;
  const int listening = ListenLoopback(backlog, &port);
  if (store < 0 || listening < 0) {
    std::fprintf(stderr, "epoll ad server: cannot open its store or listen (error %d)\n", errno);
    return 1;
  }
  if (threads <= 0) threads = UsableProcessors();
  Committer committer(store);
  std::vector<std::unique_ptr<Loop>> loops;
  loops.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    loops.push_back(std::make_unique<Loop>(&content, &committer, listening));
    if (!loops.back()->Start()) {
      std::fprintf(stderr, "epoll ad server: cannot start a loop (error %d)\n", errno);
      return 1;
    }
  }
  std::fprintf(stderr, "listening on port %u\n", static_cast<unsigned>(port));
  std::vector<std::thread> running;
  running.reserve(loops.size() + 1);
  running.emplace_back([&committer] { committer.Run(); });
  for (auto& loop : loops) running.emplace_back([&loop] { loop->Run(); });
  // The threads run until the process is ended (SIGTERM from the load run).
  for (auto& t : running) t.join();
  return 0;
}

}  // namespace bench
