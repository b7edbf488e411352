// The host module as the plug-in's tests see it: reset to its state at load,
// and its log captured.
#ifndef QUIBEX_PLUGIN_TESTING_HOST_HOOKS_H_
#define QUIBEX_PLUGIN_TESTING_HOST_HOOKS_H_

#include <string>
#include <vector>

#include "platform/mutex.h"

namespace QUIBEX {
namespace test {

// The host module back to its state at load, at construction and at
// destruction.
struct HostReset {
  HostReset();
  ~HostReset();
  HostReset(const HostReset&) = delete;
  HostReset& operator=(const HostReset&) = delete;
};

// The host module's log lines from construction on. Thread-safe. The host
// module calls its log hook with no lock held, so a plug-in thread may be in
// the hook while the capture goes: the hook's context is therefore one sink
// that lives as long as the process, which forwards a line to the capture
// only under the sink's lock, and the destructor detaches the capture under
// that lock. After the destructor, no line reaches it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines();
  bool Contains(const std::string& line);
  // True if any line contains `text` anywhere.
  bool Mentions(const std::string& text);

 private:
  static void Hook(void* context, const char* line);
  void Add(const char* line) EXCLUDES(mu_);
  platform::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace test
}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_TESTING_HOST_HOOKS_H_
