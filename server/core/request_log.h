// AdServer::RequestLog: one line per request on a descriptor (standard error
// for the server): UTC time, peer, kind, zone or content name, result.
//
//   2026-12-23T01:14:00.123Z 127.0.0.1 kind=2 name="DUNVIKCOMMON_MAINZONE" items=4
//
// Names come from the network: bytes outside printable ASCII are written as
// \xHH and long names are cut; in results and notes line ends and tabs
// become spaces; so a line stays one line. The pass phrase is never given
// to it.
//
// The per-request lines can be turned off (a busy instance writes one per
// report); a summary of the period's requests is written every
// summary_period whatever that setting, when there were any:
//
//   2026-12-23T01:15:00.000Z quibex-server: in 60 s: 1200 requests (kind=1 400,
//   kind=2 400, kind=5 400), 3 refused, 398 stored, 2 closed without a request
//
// Lines go through a bounded queue to one writing thread, so that a reader of
// the log that falls behind, stops reading or goes away never holds up the
// thread that logs: when the queue is full a line is dropped and counted, and
// the next line written is a note of how many were dropped before it. The
// writing thread waits until the descriptor takes bytes and writes at most
// PIPE_BUF bytes at a time, so it never blocks for long; a reader that has
// gone (EPIPE; SIGPIPE and SIGXFSZ are blocked on that thread) or a file that
// may not grow costs lines, not the process. After the first line of a
// quiet spell it waits a few milliseconds for more, so that a busy server's
// lines go out together, a write every few milliseconds.
//
// Thread safety: Write and Note may be called from any thread; lines never
// mix. Ownership: owns the writing thread, joined by the destructor; the
// descriptor is not owned.
#ifndef QUIBEX_SERVER_CORE_REQUEST_LOG_H_
#define QUIBEX_SERVER_CORE_REQUEST_LOG_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace AdServer {

class RequestLog {
 public:
  static constexpr std::size_t kDefaultQueueLines = 4096;
  // How long the destructor lets the writing thread try to write what is
  // queued when the descriptor takes nothing.
  static constexpr int kDrainMs = 1000;

  struct Options {
    bool requests = true;  // a line per request; false: the summaries only
    std::chrono::milliseconds summary_period{60000};
  };

  // Writes to descriptor `fd` (not owned); -1 writes nothing. At most
  // `queue_lines` lines wait to be written. See Started().
  explicit RequestLog(int fd, std::size_t queue_lines = kDefaultQueueLines);
  RequestLog(int fd, const Options& options, std::size_t queue_lines = kDefaultQueueLines);
  // Writes what is queued (for at most kDrainMs while the descriptor takes
  // nothing) and joins the writing thread.
  ~RequestLog();

  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // False when the writing thread could not be started: every line is then
  // dropped.
  bool Started() const { return writer_.joinable(); }

  // `kind` below 0 writes "kind=-" (no request was read).
  void Write(const std::string& peer, std::int32_t kind, const std::string& name,
             const std::string& result);
  // A line of the server itself ("listening on port 9901").
  void Note(const std::string& text);

  // Lines dropped since the log was made.
  std::uint64_t DroppedLines() const { return dropped_total_; }

  // The text of an IPv4 address in host byte order.
  static std::string PeerText(std::uint32_t address);
  // `name` made safe for one line.
  static std::string Escape(const std::string& name);

 private:
  void Line(std::string text) EXCLUDES(mutex_);
  void WriteLoop() EXCLUDES(mutex_);
  // Writes all of `bytes`; false when the descriptor failed or, once
  // stopping, took nothing for kDrainMs.
  bool WriteAll(const std::string& bytes) EXCLUDES(mutex_);
  bool DrainTimeIsUp() EXCLUDES(mutex_);
  // Counts a request line for the summary.
  void CountLocked(std::int32_t kind, const std::string& result) REQUIRES(mutex_);
  // Queues a line for the writing thread, or drops it when the queue is full.
  void QueueLocked(std::string text) REQUIRES(mutex_);
  // Lines queued that wake the writing thread while it gathers.
  std::size_t GatherLines() const;
  // The summary line of the period now ended, and the counts cleared;
  // empty when nothing was counted.
  std::string TakeSummary() REQUIRES(mutex_);

  struct Tally {
    std::vector<std::uint64_t> by_kind;  // index: the request's kind
    std::uint64_t refused = 0;
    std::uint64_t stored = 0;
    std::uint64_t closed = 0;  // connections that ended without a request
  };

  const int fd_;
  const Options options_;
  const std::size_t queue_lines_;
  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<std::string> queue_ GUARDED_BY(mutex_);
  std::size_t dropped_ GUARDED_BY(mutex_) = 0;  // since the last note of it
  std::atomic<std::uint64_t> dropped_total_{0};
  Tally tally_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point period_start_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point stopped_at_ GUARDED_BY(mutex_);
  std::thread writer_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_REQUEST_LOG_H_
