#include "server/core/request_log.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "platform/hex_text.h"
#include "server/store/time_stamp.h"

namespace AdServer {
namespace {

constexpr std::size_t kMaxNameBytes = 80;
// How long one wait for the descriptor lasts before the writing thread looks
// whether it is to stop.
constexpr int kPollMs = 100;

std::string TimeText() { return TimeStampNow().text; }

// A write to a pipe whose reader has gone, or to a file above the size
// limit, raises a signal on the writing thread that would end the process:
// blocked here, the write fails with EPIPE or EFBIG instead.
void BlockWriteSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  sigaddset(&signals, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

RequestLog::RequestLog(int fd, std::size_t queue_lines)
    : fd_(fd), queue_lines_(std::max<std::size_t>(queue_lines, 1)) {
  if (fd_ < 0) return;
  try {
    writer_ = std::thread(&RequestLog::WriteLoop, this);
  } catch (const std::system_error&) {
    // Started() says so; lines are dropped.
  }
}

RequestLog::~RequestLog() {
  {
    platform::MutexLock lock(&mutex_);
    stopping_ = true;
    stopped_at_ = std::chrono::steady_clock::now();
    changed_.SignalAll();
  }
  if (writer_.joinable()) writer_.join();
}

void RequestLog::Write(const std::string& peer, std::int32_t kind, const std::string& name,
                       const std::string& result) {
  std::string line = TimeText() + " " + peer + " kind=";
  line += kind < 0 ? std::string("-") : std::to_string(kind);
  if (!name.empty()) line += " name=\"" + Escape(name) + "\"";
  line += " " + result;
  Line(std::move(line));
}

void RequestLog::Note(const std::string& text) { Line(TimeText() + " " + text); }

void RequestLog::Line(std::string text) {
  if (fd_ < 0) return;
  platform::MutexLock lock(&mutex_);
  if (queue_.size() >= queue_lines_ || !writer_.joinable()) {
    ++dropped_;
    ++dropped_total_;
    return;
  }
  queue_.push_back(std::move(text));
  changed_.Signal();
}

void RequestLog::WriteLoop() {
  BlockWriteSignals();
  std::vector<std::string> lines;
  for (;;) {
    std::size_t dropped = 0;
    {
      platform::MutexLock lock(&mutex_);
      while (queue_.empty() && !stopping_) changed_.Wait(&mutex_);
      if (queue_.empty()) return;  // stopping, and everything written
      lines.swap(queue_);
      dropped = dropped_;
      dropped_ = 0;
    }
    std::string bytes;
    if (dropped > 0) {
      bytes = TimeText() + " quibex-server: " + std::to_string(dropped) +
              " log lines dropped (the log's reader fell behind)\n";
    }
    for (const std::string& line : lines) {
      bytes += line;
      bytes += '\n';
    }
    const bool written = WriteAll(bytes);
    {
      platform::MutexLock lock(&mutex_);
      if (!written) {
        dropped_ += dropped + lines.size();
        if (stopping_) return;
      }
    }
    lines.clear();
  }
}

bool RequestLog::WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd ready = {fd_, POLLOUT, 0};
    const int n = poll(&ready, 1, kPollMs);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) {
      if (DrainTimeIsUp()) return false;
      continue;
    }
    if ((ready.revents & (POLLERR | POLLNVAL)) != 0) return false;
    // A pipe that polls writable takes PIPE_BUF bytes without blocking.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, PIPE_BUF);
    const ssize_t wrote = write(fd_, bytes.data() + done, piece);
    if (wrote < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool RequestLog::DrainTimeIsUp() {
  platform::MutexLock lock(&mutex_);
  return stopping_ &&
         std::chrono::steady_clock::now() - stopped_at_ > std::chrono::milliseconds(kDrainMs);
}

std::string RequestLog::PeerText(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string RequestLog::Escape(const std::string& name) {
  return platform::EscapedBytes(name, kMaxNameBytes);
}

}  // namespace AdServer
