// Bounded waits for the tests: a wait that runs out is a failure, not a
// measurement, so the bound is generous and no test asserts how long a wait
// took.
#ifndef QUIBEX_TESTS_SUPPORT_WAIT_H_
#define QUIBEX_TESTS_SUPPORT_WAIT_H_

#include <chrono>
#include <thread>

namespace QuibexTest {

// Bounds every wait: long enough for a slow Wine start, short of the test
// timeout.
constexpr std::chrono::milliseconds kPatience{15000};

// Polls `done` until it holds or `limit` has passed; false if it never held.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace QuibexTest

#endif  // QUIBEX_TESTS_SUPPORT_WAIT_H_
