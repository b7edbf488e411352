// A connection handler and message handler for the transport tests that
// records what it hears.
#ifndef QUIBEX_TRANSPORT_TESTING_TEST_HANDLER_H_
#define QUIBEX_TRANSPORT_TESTING_TEST_HANDLER_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/wait.h"
#include "transport/iconnection_point.h"
#include "transport/ipipe.h"

namespace Transport {
namespace test {

// A connection handler and message handler. Like the engine's message
// handlers, it makes itself the handler of every pipe it is given and
// forgets the pipe when it is disconnected. Thread-safe: events arrive on the
// network layer's threads while the test waits for them.
class TestHandler : public IConnectionHandler, public IHandler {
 public:
  void OnConnected(IPipe* pipe) override {
    pipe->SetHandler(this);
    if (on_connected) on_connected(pipe);
    Record([&] {
      events.push_back("connected");
      connected.push_back(pipe);
      current = pipe;
    });
  }
  void OnDisconnected(IPipe* pipe) override {
    if (on_disconnected) on_disconnected(pipe);
    Record([&] {
      events.push_back("disconnected");
      disconnected.push_back(pipe);
      if (current == pipe) current = nullptr;
    });
  }
  void OnConnectFailed() override {
    Record([&] { events.push_back("failed"); });
  }
  void OnMessage(const void* data, int length) override {
    Record([&] { messages.emplace_back(static_cast<const char*>(data), length); });
  }

  bool WaitForEvents(std::size_t count) {
    return WaitLocked([&] { return events.size() >= count; });
  }
  bool WaitForMessages(std::size_t count) {
    return WaitLocked([&] { return messages.size() >= count; });
  }
  IPipe* Current() {
    std::lock_guard<std::mutex> lock(mutex);
    return current;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
    messages.clear();
    connected.clear();
    disconnected.clear();
  }

  // Called from OnConnected and OnDisconnected before the event is
  // recorded, without the lock.
  std::function<void(IPipe*)> on_connected;
  std::function<void(IPipe*)> on_disconnected;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::string> messages;
  std::vector<IPipe*> connected;
  std::vector<IPipe*> disconnected;
  IPipe* current = nullptr;

 private:
  // Waits until `done` holds (checked under the lock); false after
  // kPatience, so that a missing event fails instead of hanging.
  bool WaitLocked(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, QuibexTest::kPatience, done);
  }

  template <typename F>
  void Record(F change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

}  // namespace test
}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_TESTING_TEST_HANDLER_H_
