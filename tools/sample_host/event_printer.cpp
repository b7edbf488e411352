/*
 * Prints event lines and an optional progress bar from one writing thread. Post, BeginBar and
 * EndBar change shared state under mu_ and signal; Run copies that state under the lock, then
 * prints with the lock released, so a slow output does not hold up callers. Without a running
 * thread, Post prints directly and no bar is drawn.
 */
#include "tools/sample_host/event_printer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

namespace SampleHost {

EventPrinter::EventPrinter(std::FILE* out, bool bar) : out_(out), bar_enabled_(bar) {}

EventPrinter::~EventPrinter() { Stop(); }

bool EventPrinter::Start() {
  try {
    thread_ = std::thread(&EventPrinter::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  started_ = true;
  return true;
}

void EventPrinter::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (!started_) return;
  {
    platform::MutexLock lock(&mu_);
    stopping_ = true;
  }
  changed_.SignalAll();
  thread_.join();
  started_ = false;
}

void EventPrinter::Post(std::string line) {
  if (!started_) {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    return;
  }
  {
    platform::MutexLock lock(&mu_);
    lines_.push_back(std::move(line));
  }
  changed_.Signal();
}

void EventPrinter::BeginBar(const std::string& label, Clock::time_point start, double seconds) {
  {
    platform::MutexLock lock(&mu_);
    bar_active_ = bar_enabled_;
    bar_label_ = label;
    bar_start_ = start;
    bar_seconds_ = seconds;
  }
  changed_.Signal();
}

void EventPrinter::EndBar() {
  {
    platform::MutexLock lock(&mu_);
    bar_active_ = false;
  }
  changed_.Signal();
}

std::string EventPrinter::BarText(const std::string& label, double elapsed, double total) {
  constexpr int kCells = 30;
  // A total of zero or less counts as complete, which also avoids the division. For 5 of 20
  // seconds the part is 0.25, or 7.5 cells, which lround makes 8 '#' and 22 '.'.
  const double part = total > 0 ? std::min(1.0, std::max(0.0, elapsed / total)) : 1.0;
  const int full = static_cast<int>(std::lround(part * kCells));
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "] %5.1f / %.1f s  ", elapsed, total);
  return "          [" + std::string(static_cast<std::size_t>(full), '#') +
         std::string(static_cast<std::size_t>(kCells - full), '.') + numbers + label;
}

void EventPrinter::Run() {
  for (;;) {
    std::deque<std::string> lines;
    bool bar;
    std::string label;
    Clock::time_point start;
    double seconds;
    bool stop;
    {
      platform::MutexLock lock(&mu_);
      // There is no loop around the wait: an early wake-up finds no lines and just redraws or
      // waits again. If the bar ended while this thread was drawing, bar_width_ is still nonzero,
      // so the wait is skipped and ClearBar runs at once.
      if (lines_.empty() && !stopping_) {
        if (bar_active_) {
          changed_.WaitFor(&mu_, std::chrono::milliseconds(100));
        } else if (bar_width_ == 0) {
          changed_.Wait(&mu_);  // nothing on screen to redraw
        }
      }
      // Lines and the stop flag are taken under the same lock, so lines queued before stopping are
      // printed before the loop ends.
      lines.swap(lines_);
      bar = bar_active_;
      label = bar_label_;
      start = bar_start_;
      seconds = bar_seconds_;
      stop = stopping_;
    }
    for (const std::string& line : lines) Write(line);
    if (bar && !stop) {
      DrawBar(label, start, seconds);
    } else {
      ClearBar();
    }
    if (stop) break;
  }
}

void EventPrinter::Write(const std::string& line) {
  // The bar shares the last line, so it must go before the text; Run redraws it after the batch.
  ClearBar();
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void EventPrinter::DrawBar(const std::string& label, Clock::time_point start, double seconds) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string text = BarText(label, elapsed, seconds);
  // Spaces over what a longer bar left; a carriage return works on every
  // console, where escape sequences may not.
  const std::size_t pad = bar_width_ > text.size() ? bar_width_ - text.size() : 0;
  std::fprintf(out_, "\r%s%s", text.c_str(), std::string(pad, ' ').c_str());
  std::fflush(out_);
  // Counts the padding too: after a 60-character bar, a 55-character one gets 5 spaces and the
  // width stays 60.
  bar_width_ = text.size() + pad;
}

void EventPrinter::ClearBar() {
  if (bar_width_ == 0) return;
  std::fprintf(out_, "\r%s\r", std::string(bar_width_, ' ').c_str());
  bar_width_ = 0;
}

}  // namespace SampleHost
