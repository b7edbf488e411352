// Sleeps and thread counts for the network tests.
#ifndef QUIBEX_NET_TESTING_THREADS_H_
#define QUIBEX_NET_TESTING_THREADS_H_

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace NET {
namespace test {

inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The number of threads of this process, or -1 where /proc does not tell
// (under Wine it tells the threads of the Wine process that runs the test).
// Take a baseline with ThreadBaseline(): runtimes such as the thread
// sanitizer start a helper thread of their own with the first thread.
inline int ThreadCount() {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return error || count == 0 ? -1 : count;
}

inline int ThreadBaseline() {
  std::thread([] {}).join();
  return ThreadCount();
}

}  // namespace test
}  // namespace NET

#endif  // QUIBEX_NET_TESTING_THREADS_H_
