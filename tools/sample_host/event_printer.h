// The sample host's output: one line per event, written by one thread of its
// own, so that the plug-in's threads only queue a line and return (they call
// the host with engine locks held and must never wait on the host's output).
//
// On a terminal a showing also gets a progress bar over its banner time,
// redrawn every 100 ms on the last line and cleared whenever an event line is
// written; elsewhere (a pipe, a file) only the lines appear.
//
// Thread safety: Post, BeginBar and EndBar may be called from any thread.
// Start and Stop belong to the owning thread. Ownership: owns its thread,
// joined by Stop and by the destructor.
#ifndef QUIBEX_TOOLS_SAMPLE_HOST_EVENT_PRINTER_H_
#define QUIBEX_TOOLS_SAMPLE_HOST_EVENT_PRINTER_H_

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>

#include "platform/mutex.h"

namespace SampleHost {

class EventPrinter {
 public:
  using Clock = std::chrono::steady_clock;

  // Writes to `out`; `bar` turns the progress bar on.
  EventPrinter(std::FILE* out, bool bar);
  ~EventPrinter();
  EventPrinter(const EventPrinter&) = delete;
  EventPrinter& operator=(const EventPrinter&) = delete;

  // Starts the writing thread. False when it cannot be created; Post then
  // writes on the caller's thread.
  bool Start();
  // Writes what is queued, then joins the thread.
  void Stop();

  // Queues one line (without its line end).
  void Post(std::string line);
  // Shows a bar for a showing that began at `start` and lasts `seconds`,
  // until EndBar.
  void BeginBar(const std::string& label, Clock::time_point start, double seconds);
  void EndBar();

  // The bar as it looks `elapsed` seconds into a showing of `total` seconds.
  static std::string BarText(const std::string& label, double elapsed, double total);

 private:
  void Run();
  void Write(const std::string& line);
  void DrawBar(const std::string& label, Clock::time_point start, double seconds);
  void ClearBar();

  std::FILE* const out_;
  const bool bar_enabled_;
  std::thread thread_;
  bool started_ = false;

  platform::Mutex mu_;
  platform::CondVar changed_;
  std::deque<std::string> lines_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  bool bar_active_ GUARDED_BY(mu_) = false;
  std::string bar_label_ GUARDED_BY(mu_);
  Clock::time_point bar_start_ GUARDED_BY(mu_);
  double bar_seconds_ GUARDED_BY(mu_) = 0;

  // Only the writing thread touches these.
  std::size_t bar_width_ = 0;  // characters of the bar now on screen; 0: none
};

}  // namespace SampleHost

#endif  // QUIBEX_TOOLS_SAMPLE_HOST_EVENT_PRINTER_H_
