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

namespace NET {
namespace test {

// Bounds every wait: long enough for a slow Wine start, short of the test
// timeout. A wait that runs out is a failure, not a measurement.
constexpr std::chrono::milliseconds kPatience{15000};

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

inline std::string LengthField(std::uint32_t length) {
  std::string field(4, '\0');
  for (int i = 0; i < 4; ++i) field[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return field;
}

inline std::string Frame(const std::string& body) {
  return LengthField(static_cast<std::uint32_t>(body.size())) + body;
}

// A socket closed when the object goes.
class RawSocket {
 public:
  explicit RawSocket(platform::Socket s = platform::kInvalidSocket) : s_(s) {}
  RawSocket(RawSocket&& other) noexcept : s_(other.Release()) {}
  RawSocket& operator=(RawSocket&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~RawSocket() { Reset(); }
  platform::Socket get() const { return s_; }
  bool valid() const { return s_ != platform::kInvalidSocket; }
  platform::Socket Release() {
    platform::Socket s = s_;
    s_ = platform::kInvalidSocket;
    return s;
  }
  void Reset(platform::Socket s = platform::kInvalidSocket) {
    platform::SocketClose(s_);
    s_ = s;
  }

  bool Write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int error = 0;
      int n = platform::SocketSend(s_, bytes.data() + done, static_cast<int>(bytes.size() - done),
                                   &error);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads exactly `count` bytes; fewer if the peer closes or kPatience runs out.
  std::string Read(std::size_t count) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (platform::SocketWaitReadable(s_, 50) <= 0) continue;
      char buffer[4096];
      int want = static_cast<int>(std::min<std::size_t>(sizeof buffer, count - got.size()));
      int error = 0;
      int n = platform::SocketRecv(s_, buffer, want, &error);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True once the peer has closed (a receive returns 0 or fails); bytes that
  // arrive before are returned through `before` when given.
  bool SeesClose(std::string* before = nullptr) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (platform::SocketWaitReadable(s_, 50) <= 0) continue;
      char buffer[4096];
      int error = 0;
      int n = platform::SocketRecv(s_, buffer, sizeof buffer, &error);
      if (n <= 0) return true;
      if (before != nullptr) before->append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }
  // True if nothing arrives (and the peer does not close) within `ms`.
  bool StaysQuiet(int ms) const { return platform::SocketWaitReadable(s_, ms) == 0; }

 private:
  platform::Socket s_;
};

// A listening socket on 127.0.0.1 and an ephemeral port.
class RawListener {
 public:
  RawListener() : s_(platform::SocketOpenTcp()) {
    EXPECT_EQ(platform::SocketBindLoopback(s_.get(), 0), 0);
    EXPECT_EQ(platform::SocketListen(s_.get(), 64), 0);
    port_ = platform::SocketLocalPort(s_.get());
  }
  std::uint16_t port() const { return port_; }
  // The next connection, or an invalid socket after kPatience.
  RawSocket Accept() const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (platform::SocketWaitReadable(s_.get(), 50) <= 0) continue;
      int error = 0;
      return RawSocket(platform::SocketAccept(s_.get(), &error));
    }
    return RawSocket();
  }
  // True if no connection is waiting to be accepted within `ms`.
  bool NoneWaiting(int ms) const { return platform::SocketWaitReadable(s_.get(), ms) == 0; }
  void Close() { s_.Reset(); }

 private:
  RawSocket s_;
  std::uint16_t port_ = 0;
};

// A blocking connection to 127.0.0.1:port, or an invalid socket.
inline RawSocket RawConnect(std::uint16_t port) {
  RawSocket s(platform::SocketOpenTcp());
  std::uint32_t address = 0;
  if (!platform::SocketResolve("127.0.0.1", &address)) return RawSocket();
  int rc = platform::SocketConnectStart(s.get(), address, port);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (rc == platform::kErrWouldBlock && std::chrono::steady_clock::now() < deadline) {
    rc = platform::SocketConnectWait(s.get(), 50);
  }
  if (rc != 0) return RawSocket();
  return s;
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
