/*
 * Sums the processor time of chosen threads from /proc. A caller lists a process's threads, may
 * narrow them to those that appeared between two lists, and takes the sum before and after a
 * window to get the time used. A thread that ends in between drops out of the second sum and
 * lowers the difference.
 */
#include "tools/bench/processor_time.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace bench {
namespace {

// Clock ticks per second of /proc/PID/stat on Linux (USER_HZ).
constexpr double kTicksPerSecond = 100;

bool ReadThreadNs(const std::string& pid, const std::string& tid, double* ns) {
  const std::string task = "/proc/" + pid + "/task/" + tid + "/";
  std::ifstream schedstat(task + "schedstat");
  double on_cpu = 0;
  if (schedstat >> on_cpu) {
    *ns = on_cpu;
    return true;
  }
  std::ifstream stat_file(task + "stat");
  std::string stat;
  if (!std::getline(stat_file, stat)) return false;
  // The name in parentheses may hold spaces; fields 14 and 15 (utime,
  // stime) count from the last ')'.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  int skipped = 0;
  while (skipped < 11 && fields >> field) ++skipped;  // fields 3 to 13
  // Ticks are 10 ms steps: utime 12 and stime 3 give 15 * 1e9 / 100 = 150,000,000 ns.
  double utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return false;
  *ns = (utime + stime) * 1e9 / kTicksPerSecond;
  return true;
}

}  // namespace

std::vector<std::string> ThreadIds(const std::string& pid) {
  std::vector<std::string> ids;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + pid + "/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ids.push_back(it->path().filename().string());
  }
  // Sorted as text, so "10" comes before "9".
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool ThreadsProcessorNs(const std::string& pid, const std::vector<std::string>& tids, double* ns) {
  bool any = false;
  *ns = 0;
  for (const std::string& tid : tids) {
    double one = 0;
    if (ReadThreadNs(pid, tid, &one)) {
      *ns += one;
      any = true;
    }
  }
  return any;
}

std::vector<std::string> NewThreads(const std::vector<std::string>& before,
                                    const std::vector<std::string>& after) {
  std::vector<std::string> fresh;
  for (const std::string& id : after) {
    // Ids are compared as text, so a new thread that reuses an id from `before` is not reported.
    if (std::find(before.begin(), before.end(), id) == before.end()) fresh.push_back(id);
  }
  return fresh;
}

}  // namespace bench
