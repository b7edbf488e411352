#include "transport/service.h"

#include <new>
#include <utility>

namespace Transport {
namespace {

// Takes the entry whose handle is `handle` out of `list`; null if none.
template <typename Point, typename Handle>
std::unique_ptr<Point> TakeOut(std::list<std::unique_ptr<Point>>* list, Handle* handle) {
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (static_cast<Handle*>(it->get()) == handle) {
      std::unique_ptr<Point> point = std::move(*it);
      list->erase(it);
      return point;
    }
  }
  return nullptr;
}

}  // namespace

Service::~Service() {
  if (initialized_) Shutdown();
}

bool Service::Init(NET::IService* service) {
  if (initialized_) return true;
  if (service == nullptr) return false;
  network_ = service;
  initialized_ = true;
  return true;
}

bool Service::Shutdown() {
  if (!initialized_) return true;
  while (!clients_.empty()) {
    std::unique_ptr<Client> client = std::move(clients_.front());
    clients_.pop_front();
    Release(std::move(client));
  }
  while (!servers_.empty()) {
    std::unique_ptr<Server> server = std::move(servers_.front());
    servers_.pop_front();
    Release(std::move(server));
  }
  network_ = nullptr;
  initialized_ = false;
  return true;
}

IClient* Service::CreateClient() {
  if (!initialized_) return nullptr;
  NET::IClient* network_client = network_->CreateClient();
  if (network_client == nullptr) return nullptr;
  try {
    clients_.push_back(std::make_unique<Client>(network_client));
  } catch (const std::bad_alloc&) {
    network_->DestroyClient(network_client);
    return nullptr;
  }
  return clients_.back().get();
}

void Service::DestroyClient(IClient* client) {
  if (client == nullptr) return;
  std::unique_ptr<Client> entry = TakeOut(&clients_, client);
  if (entry != nullptr) Release(std::move(entry));
}

IServer* Service::CreateServer() {
  if (!initialized_) return nullptr;
  NET::IServer* network_server = network_->CreateServer();
  if (network_server == nullptr) return nullptr;
  try {
    servers_.push_back(std::make_unique<Server>(network_server));
  } catch (const std::bad_alloc&) {
    network_->DestroyServer(network_server);
    return nullptr;
  }
  return servers_.back().get();
}

void Service::DestroyServer(IServer* server) {
  if (server == nullptr) return;
  std::unique_ptr<Server> entry = TakeOut(&servers_, server);
  if (entry != nullptr) Release(std::move(entry));
}

// Stop first: the network connection point must not report to the transport
// one after it is gone, and its pipes must be released before ours go.
void Service::Release(std::unique_ptr<Client> client) {
  client->Stop();
  network_->DestroyClient(client->network_client());
}

void Service::Release(std::unique_ptr<Server> server) {
  server->Stop();
  network_->DestroyServer(server->network_server());
}

}  // namespace Transport
