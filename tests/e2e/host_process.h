// The sample host as a child process of the end-to-end tests: run natively
// or under Wine, with an environment of the test's own, its standard output
// and error read through one pipe. Linux only (the tests drive Windows
// programs under Wine from the Linux side).
//
// Thread safety: none; one test thread owns a HostProcess.
#ifndef QUIBEX_TESTS_E2E_HOST_PROCESS_H_
#define QUIBEX_TESTS_E2E_HOST_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// How to start a program: natively, or through a Wine loader with a prefix.
struct Launcher {
  std::string wine;        // the Wine loader; empty: run natively
  std::string wineprefix;  // the prefix for Wine
  bool win32 = false;      // a 32-bit prefix

  bool windows() const { return !wine.empty(); }
  // A path as the started program sees it ("Z:\..." under Wine).
  std::string Path(const std::string& path) const;
};

struct RunResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it never ended in time
  std::string output;
};

class HostProcess {
 public:
  HostProcess(Launcher launcher, std::map<std::string, std::string> environment);
  ~HostProcess();  // kills a child still running
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Runs `program` with `args` to its end, at most `timeout_s` seconds. Under
  // Wine a program that printed nothing and failed is started again (Wine now
  // and then fails to start a program at all).
  RunResult Run(const std::string& program, const std::vector<std::string>& args, int timeout_s);

  // Starts `program`, reads its output until a line holds `marker`, then
  // kills it with SIGKILL. False when the marker did not come within
  // `timeout_s` (the child is killed all the same); `*output` has what it
  // printed.
  bool RunAndKillAt(const std::string& program, const std::vector<std::string>& args,
                    const std::string& marker, int timeout_s, std::string* output);
  // The same, killed once `ready` (asked with the output so far, every
  // 100 ms at the most) returns true.
  bool RunAndKillWhen(const std::string& program, const std::vector<std::string>& args,
                      const std::function<bool(const std::string& output)>& ready, int timeout_s,
                      std::string* output);

 private:
  bool Spawn(const std::string& program, const std::vector<std::string>& args);
  // Reads what is there, waiting at most `wait_ms`. False at the end of output.
  bool ReadSome(int wait_ms, std::string* output);
  int Reap(int timeout_ms);

  const Launcher launcher_;
  const std::map<std::string, std::string> environment_;
  pid_t pid_ = -1;
  int pipe_ = -1;
};

}  // namespace e2e

#endif  // QUIBEX_TESTS_E2E_HOST_PROCESS_H_
