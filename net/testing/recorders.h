// Subscribers for the network tests that record what they hear, and wait,
// bounded, until they have heard enough. Thread-safe: events arrive on the
// network layer's threads while the test waits.
#ifndef QUIBEX_NET_TESTING_RECORDERS_H_
#define QUIBEX_NET_TESTING_RECORDERS_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "net/iconnection_point.h"
#include "net/ipipe.h"
#include "tests/support/wait.h"

namespace NET {
namespace test {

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
    return QuibexTest::WaitUntil([&] { return count() >= n; });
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
    return QuibexTest::WaitUntil([&] { return opened().size() >= n; });
  }
  bool WaitForClosed(std::size_t n) {
    return QuibexTest::WaitUntil([&] { return closed().size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  int failed_ = 0;
  std::vector<IPipe*> opened_;
  std::vector<IPipe*> closed_;
};

}  // namespace test
}  // namespace NET

#endif  // QUIBEX_NET_TESTING_RECORDERS_H_
