#include "plugin/testing/host_hooks.h"

#include "host/quibex_host_control.h"

namespace QUIBEX {
namespace test {

HostReset::HostReset() { Wrapper::Reset(); }

HostReset::~HostReset() { Wrapper::Reset(); }

LogCapture::LogCapture() { Wrapper::SetLogHook(&LogCapture::Hook, this); }

LogCapture::~LogCapture() { Wrapper::SetLogHook(nullptr, nullptr); }

void LogCapture::Hook(void* context, const char* line) {
  auto* capture = static_cast<LogCapture*>(context);
  platform::MutexLock lock(&capture->mu_);
  capture->lines_.push_back(line);
}

std::vector<std::string> LogCapture::Lines() {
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
