// Helpers for the network tests: a raw TCP peer on loopback written with the
// platform socket calls (so that the other side can misbehave at will), and
// subscribers that record what they hear.
#ifndef QUIBEX_NET_NET_TEST_SUPPORT_H_
#define QUIBEX_NET_NET_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/iconnection_point.h"
#include "net/ipipe.h"
#include "platform/socket.h"
#include "tests/support/raw_peer.h"

namespace NET {
namespace test {

using quibex_test::kPatience;
using quibex_test::LengthField;
using quibex_test::RawConnect;
using quibex_test::RawListener;
using quibex_test::RawSocket;

// Polls `done` until it holds or kPatience has passed.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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

inline std::string Frame(const std::string& body) {
  return LengthField(static_cast<std::uint32_t>(body.size())) + body;
}

// Both ends of one loopback connection.
struct ConnectedPair {
  RawSocket ours;  // handed to the code under test
  RawSocket peer;  // the raw peer
};

inline ConnectedPair Connect() {
  RawListener listener;
  ConnectedPair pair;
  pair.peer = RawConnect(listener.port());
  pair.ours = listener.Accept();
  EXPECT_TRUE(pair.ours.valid() && pair.peer.valid());
  return pair;
}

// Records every frame body delivered to it.
class FrameRecorder : public IPipeSubscriber {
 public:
  bool OnReceive(const void* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return true;
  }
  std::vector<std::string> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  bool WaitForFrames(std::size_t n) {
    return WaitUntil([&] { return count() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;
};

// Records a connection point's events.
class EventRecorder : public IConnectionPointSubscriber {
 public:
  void OnConnectFailed() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++failed_;
  }
  void OnPipeOpened(IPipe* pipe) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(pipe);
  }
  void OnPipeClosed(IPipe* pipe) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.push_back(pipe);
  }
  int failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  std::vector<IPipe*> opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  std::vector<IPipe*> closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  bool WaitForOpened(std::size_t n) {
    return WaitUntil([&] { return opened().size() >= n; });
  }
  bool WaitForClosed(std::size_t n) {
    return WaitUntil([&] { return closed().size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  int failed_ = 0;
  std::vector<IPipe*> opened_;
  std::vector<IPipe*> closed_;
};

// Starts and stops the socket library around each test.
class SocketLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::SocketStartup()); }
  void TearDown() override { platform::SocketCleanup(); }
};

}  // namespace test
}  // namespace NET

#endif  // QUIBEX_NET_NET_TEST_SUPPORT_H_
