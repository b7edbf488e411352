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
// Once a line is queued, the writing thread waits this long for more (or
// for GatherLines() of them) and writes them together: a busy server's lines
// then cost a write and a wake-up every few milliseconds, not one a line.
constexpr std::chrono::milliseconds kGatherMs{5};

std::string TimeText() { return TimeStampNow().text; }

// Kinds above this are counted as this one: the summary stays short
// whatever a client sends.
constexpr std::int32_t kMaxCountedKind = 15;

// `text` with line ends and tabs as spaces.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

bool StartsWith(const std::string& text, const char* start) {
  return text.compare(0, std::char_traits<char>::length(start), start) == 0;
}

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

RequestLog::RequestLog(int fd, std::size_t queue_lines) : RequestLog(fd, Options(), queue_lines) {}

RequestLog::RequestLog(int fd, const Options& options, std::size_t queue_lines)
    : fd_(fd), options_(options), queue_lines_(std::max<std::size_t>(queue_lines, 1)) {
  if (fd_ < 0) return;
  {
    platform::MutexLock lock(&mutex_);
    period_start_ = std::chrono::steady_clock::now();
  }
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
  if (fd_ < 0) return;
  if (!options_.requests) {
    platform::MutexLock lock(&mutex_);
    CountLocked(kind, result);
    return;
  }
  std::string line = TimeText() + " " + peer + " kind=";
  line += kind < 0 ? std::string("-") : std::to_string(kind);
  if (!name.empty()) line += " name=\"" + Escape(name) + "\"";
  line += " " + OneLine(result);
  // Counted and queued under one taking of the lock.
  platform::MutexLock lock(&mutex_);
  CountLocked(kind, result);
  QueueLocked(std::move(line));
}

void RequestLog::Note(const std::string& text) { Line(TimeText() + " " + OneLine(text)); }

void RequestLog::CountLocked(std::int32_t kind, const std::string& result) {
  if (kind < 0) {
    if (StartsWith(result, "refused")) {
      ++tally_.refused;
    } else {
      ++tally_.closed;
    }
    return;
  }
  const auto index = static_cast<std::size_t>(std::min(kind, kMaxCountedKind));
  if (tally_.by_kind.size() <= index) tally_.by_kind.resize(index + 1);
  ++tally_.by_kind[index];
  if (StartsWith(result, "refused")) ++tally_.refused;
  if (StartsWith(result, "recorded")) ++tally_.stored;
}

std::string RequestLog::TakeSummary() {
  const auto now = std::chrono::steady_clock::now();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now - period_start_).count();
  period_start_ = now;
  Tally tally;
  std::swap(tally, tally_);
  std::uint64_t requests = 0;
  std::string kinds;
  for (std::size_t kind = 0; kind < tally.by_kind.size(); ++kind) {
    if (tally.by_kind[kind] == 0) continue;
    requests += tally.by_kind[kind];
    kinds += (kinds.empty() ? "kind=" : ", kind=") + std::to_string(kind) +
             (kind == static_cast<std::size_t>(kMaxCountedKind) ? "+ " : " ") +
             std::to_string(tally.by_kind[kind]);
  }
  if (requests == 0 && tally.refused == 0 && tally.closed == 0) return std::string();
  return TimeText() + " quibex-server: in " + std::to_string(seconds) +
         " s: " + std::to_string(requests) + " requests" +
         (kinds.empty() ? "" : " (" + kinds + ")") + ", " + std::to_string(tally.refused) +
         " refused, " + std::to_string(tally.stored) + " stored, " + std::to_string(tally.closed) +
         " closed without a request\n";
}

void RequestLog::Line(std::string text) {
  if (fd_ < 0) return;
  platform::MutexLock lock(&mutex_);
  QueueLocked(std::move(text));
}

std::size_t RequestLog::GatherLines() const {
  return std::min<std::size_t>(256, queue_lines_ / 2 + 1);
}

void RequestLog::QueueLocked(std::string text) {
  if (queue_.size() >= queue_lines_ || !writer_.joinable()) {
    ++dropped_;
    ++dropped_total_;
    return;
  }
  queue_.push_back(std::move(text));
  // The writing thread waits for the first line, then for a gathering's
  // worth: other lines need not wake it.
  if (queue_.size() == 1 || queue_.size() == GatherLines()) changed_.Signal();
}

void RequestLog::WriteLoop() {
  BlockWriteSignals();
  std::vector<std::string> lines;
  for (;;) {
    std::size_t dropped = 0;
    std::string summary;
    {
      platform::MutexLock lock(&mutex_);
      for (;;) {
        const auto summary_at = period_start_ + options_.summary_period;
        // The last summary, as the log stops, follows every queued line.
        if ((stopping_ && queue_.empty()) || std::chrono::steady_clock::now() >= summary_at) {
          summary = TakeSummary();
        }
        if (!queue_.empty() || stopping_ || !summary.empty()) break;
        changed_.WaitFor(&mutex_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      summary_at - std::chrono::steady_clock::now()) +
                                      std::chrono::milliseconds(1));
      }
      if (!stopping_ && summary.empty() && queue_.size() < GatherLines()) {
        changed_.WaitFor(&mutex_, kGatherMs);
      }
      if (queue_.empty() && summary.empty()) return;  // stopping, and everything written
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
    bytes += summary;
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
