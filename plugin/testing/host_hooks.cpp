#include "plugin/testing/host_hooks.h"

#include "host/quibex_host_control.h"

namespace QUIBEX {
namespace test {

HostReset::HostReset() { Wrapper::Reset(); }

HostReset::~HostReset() { Wrapper::Reset(); }

namespace {

// Where the hook sends a line: the capture attached now, if any. Made once
// and never destroyed, so that a hook call under way on another thread when
// a capture goes (or the process ends) always finds it.
struct LogSink {
  platform::Mutex mu;
  LogCapture* capture GUARDED_BY(mu) = nullptr;
};

LogSink& Sink() {
  static LogSink* const sink = new LogSink;  // never freed, see above
  return *sink;
}

}  // namespace

LogCapture::LogCapture() {
  LogSink& sink = Sink();
  {
    platform::MutexLock lock(&sink.mu);
    sink.capture = this;
  }
  Wrapper::SetLogHook(&LogCapture::Hook, &sink);
}

LogCapture::~LogCapture() {
  Wrapper::SetLogHook(nullptr, nullptr);
  // A hook call that copied the hook before the line above may still come:
  // it finds no capture, or finishes its line before this returns.
  LogSink& sink = Sink();
  platform::MutexLock lock(&sink.mu);
  if (sink.capture == this) sink.capture = nullptr;
}

void LogCapture::Hook(void* context, const char* line) {
  auto* sink = static_cast<LogSink*>(context);
  platform::MutexLock lock(&sink->mu);
  if (sink->capture != nullptr) sink->capture->Add(line);
}

void LogCapture::Add(const char* line) {
  platform::MutexLock lock(&mu_);
  lines_.push_back(line);
}

std::vector<std::string> LogCapture::Lines() {
  // Returns a copy made under the lock, so Contains and Mentions search a snapshot without holding
  // up Hook.
  platform::MutexLock lock(&mu_);
  return lines_;
}

bool LogCapture::Contains(const std::string& line) {
  for (const std::string& l : Lines()) {
    if (l == line) return true;
  }
  return false;
}

bool LogCapture::Mentions(const std::string& text) {
  for (const std::string& l : Lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace test
}  // namespace QUIBEX
