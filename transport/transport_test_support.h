// Test support of the transport layer, one header for every transport test:
// fakes of the network layer's interfaces that record what the transport
// layer asks of them and let a test raise the network layer's events by
// hand; a connection and message handler that records what it hears; and
// the raw loopback peer with the encrypted frames the transport layer puts
// on the wire.
#ifndef QUIBEX_TRANSPORT_TRANSPORT_TEST_SUPPORT_H_
#define QUIBEX_TRANSPORT_TRANSPORT_TEST_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/iconnection_point.h"
#include "net/ipipe.h"
#include "net/iservice.h"
#include "tests/support/raw_peer.h"
#include "transport/iconnection_point.h"
#include "transport/ipipe.h"

namespace Transport {
namespace test {

// A network pipe that records subscriptions and sent bodies.
class FakeNetworkPipe : public NET::IPipe {
 public:
  bool Subscribe(NET::IPipeSubscriber* subscriber) override {
    subscribers.push_back(subscriber);
    return true;
  }
  bool Unsubscribe(NET::IPipeSubscriber* subscriber) override {
    unsubscribed.push_back(subscriber);
    return true;
  }
  unsigned TimeSinceClose(unsigned) override { return 0; }
  int Send(const void* data, int length) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    sent.emplace_back(bytes, bytes + length);
    return send_result < -1 ? length : send_result;
  }
  unsigned GetPeerAddress() override { return peer_address; }

  // Delivers one frame body to the latest subscriber, as the receiving
  // thread would.
  bool Deliver(const std::vector<unsigned char>& body) {
    return subscribers.back()->OnReceive(body.data(), static_cast<int>(body.size()));
  }

  std::vector<NET::IPipeSubscriber*> subscribers;
  std::vector<NET::IPipeSubscriber*> unsubscribed;
  std::vector<std::vector<unsigned char>> sent;
  int send_result = -2;  // -2: report every byte as taken
  unsigned peer_address = 0;
};

// The calls a fake network connection point received, in order.
struct NetworkCalls {
  std::vector<std::string> log;  // "subscribe", "start host:port", "stop", "backlog n"
};

// A network client or server (Base is NET::IClient or NET::IServer) whose
// events the test raises through `subscriber`.
template <typename Base>
class FakeNetworkPoint : public Base {
 public:
  explicit FakeNetworkPoint(NetworkCalls* calls) : calls_(calls) {}
  void SetSubscriber(NET::IConnectionPointSubscriber* s) override {
    subscriber = s;
    calls_->log.push_back("subscribe");
  }
  bool Start(const std::string& host, int port) override {
    calls_->log.push_back("start " + host + ":" + std::to_string(port));
    return start_result;
  }
  bool Stop() override {
    calls_->log.push_back("stop");
    return true;
  }
  bool ClosePipe(NET::IPipe*) override { return false; }

  NET::IConnectionPointSubscriber* subscriber = nullptr;
  bool start_result = true;

 protected:
  NetworkCalls* calls_;
};

class FakeNetworkClient : public FakeNetworkPoint<NET::IClient> {
 public:
  using FakeNetworkPoint::FakeNetworkPoint;
  bool Send(const void*, int*) override { return false; }
};

class FakeNetworkServer : public FakeNetworkPoint<NET::IServer> {
 public:
  using FakeNetworkPoint::FakeNetworkPoint;
  bool SetBacklog(int backlog) override {
    calls_->log.push_back("backlog " + std::to_string(backlog));
    return backlog_result;
  }
  bool backlog_result = true;
};

// A network service that makes fake clients and servers, all logging into
// one NetworkCalls, and logs its own create and destroy calls there too.
class FakeNetworkService : public NET::IService {
 public:
  bool Init() override { return true; }
  bool Shutdown() override { return true; }
  NET::IClient* CreateClient() override {
    calls.log.push_back("create client");
    if (!give_points) return nullptr;
    clients.push_back(std::make_unique<FakeNetworkClient>(&calls));
    return clients.back().get();
  }
  void DestroyClient(NET::IClient* client) override {
    calls.log.push_back("destroy client " + std::to_string(IndexOf(clients, client)));
  }
  NET::IServer* CreateServer() override {
    calls.log.push_back("create server");
    if (!give_points) return nullptr;
    servers.push_back(std::make_unique<FakeNetworkServer>(&calls));
    return servers.back().get();
  }
  void DestroyServer(NET::IServer* server) override {
    calls.log.push_back("destroy server " + std::to_string(IndexOf(servers, server)));
  }

  NetworkCalls calls;
  bool give_points = true;
  // Kept until the fake service goes, so that late calls stay safe.
  std::vector<std::unique_ptr<FakeNetworkClient>> clients;
  std::vector<std::unique_ptr<FakeNetworkServer>> servers;

 private:
  template <typename T, typename P>
  static int IndexOf(const std::vector<std::unique_ptr<T>>& list, P* point) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (static_cast<P*>(list[i].get()) == point) return static_cast<int>(i);
    }
    return -1;
  }
};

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

  // Waits until `done` holds (checked under the lock); false after a
  // generous bound, so that a missing event fails instead of hanging.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), done);
  }
  bool WaitForEvents(std::size_t count) {
    return WaitUntil([&] { return events.size() >= count; });
  }
  bool WaitForMessages(std::size_t count) {
    return WaitUntil([&] { return messages.size() >= count; });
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
  template <typename F>
  void Record(F change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

using quibex_test::LengthField;
using quibex_test::RawConnect;
using quibex_test::RawListener;
using quibex_test::RawSocket;

// One frame as it goes on the wire: the 4-byte little-endian body length,
// then the message encrypted with the current pass phrase.
std::string EncryptedFrame(const std::string& message);

// Reads one frame from `peer` and decrypts its body with the current pass
// phrase; false on a closed peer, a timeout or a failed decryption.
bool ReadFrame(const RawSocket& peer, std::string* message);

}  // namespace test
}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_TRANSPORT_TEST_SUPPORT_H_
