// The idle process started as a child (Linux: posix_spawn through the
// test support library).
#include <csignal>
#include <string>

#include "tests/support/child_process.h"
#include "tools/bench/processor_time.h"

namespace bench {

std::string StartIdleProcess(const std::string& program, int period_ms) {
  const pid_t pid = QuibexTest::StartCommand({program, std::to_string(period_ms)}, {}, "/dev/null");
  return pid > 0 ? std::to_string(pid) : std::string();
}

void EndIdleProcess(const std::string& pid) {
  if (!pid.empty()) QuibexTest::StopCommand(std::stoi(pid), SIGTERM, 5000);
}

}  // namespace bench
