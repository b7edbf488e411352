// Fakes of the network layer's interfaces for the transport tests: they
// record what the transport layer asks of them and let a test raise the
// network layer's events by hand. Not thread-safe: the test drives them from
// one thread.
#ifndef QUIBEX_TRANSPORT_TESTING_FAKE_NETWORK_H_
#define QUIBEX_TRANSPORT_TESTING_FAKE_NETWORK_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "net/iconnection_point.h"
#include "net/ipipe.h"
#include "net/iservice.h"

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

}  // namespace test
}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_TESTING_FAKE_NETWORK_H_
