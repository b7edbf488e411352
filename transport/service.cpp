/*
 * Creates and releases pairs of a transport connection point and the network one it wraps, keeping
 * the transport half in the two lists. The public operations touch the lists and the binding in
 * short locked blocks, copy the network pointer out, and make their calls to the network service
 * after unlocking. The Destroy methods and Shutdown move an entry out of its list before handing
 * it to Release, so when several threads compete for one entry, a single caller gets it.
 */
#include "transport/service.h"

#include <new>
#include <utility>

namespace Transport {
namespace {

// Takes the entry whose handle is `handle` out of `list`; null if none.
template <typename Point, typename Handle>
std::unique_ptr<Point> TakeOut(std::list<std::unique_ptr<Point>>* list, Handle* handle) {
  for (auto it = list->begin(); it != list->end(); ++it) {
    // The stored pointer is converted to the handle's interface type before comparing. The handle
    // is not dereferenced, so looking up one that was already taken out does not touch its object.
    if (static_cast<Handle*>(it->get()) == handle) {
      std::unique_ptr<Point> point = std::move(*it);
      list->erase(it);
      return point;
    }
  }
  return nullptr;
}

}  // namespace

Service::~Service() { Shutdown(); }

bool Service::Init(NET::IService* service) {
  platform::MutexLock lock(&mutex_);
  // A service already bound keeps its first binding and reports success, whatever the argument.
  if (initialized_) return true;
  if (service == nullptr) return false;
  network_ = service;
  initialized_ = true;
  return true;
}

bool Service::Shutdown() {
  std::list<std::unique_ptr<Client>> clients;
  std::list<std::unique_ptr<Server>> servers;
  NET::IService* network;
  {
    platform::MutexLock lock(&mutex_);
    if (!initialized_) return true;
    // Swapping empties the members under the lock, so a concurrent Destroy no longer finds these
    // entries and the stops below can run unlocked.
    clients.swap(clients_);
    servers.swap(servers_);
    network = network_;
    network_ = nullptr;
    initialized_ = false;
  }
  while (!clients.empty()) {
    // Release takes the pointer by value and so deletes the client; pop_front then drops an empty
    // entry.
    Release(network, std::move(clients.front()));
    clients.pop_front();
  }
  while (!servers.empty()) {
    Release(network, std::move(servers.front()));
    servers.pop_front();
  }
  return true;
}

IClient* Service::CreateClient() {
  NET::IService* network;
  {
    platform::MutexLock lock(&mutex_);
    if (!initialized_) return nullptr;
    network = network_;
  }
  NET::IClient* network_client = network->CreateClient();
  if (network_client == nullptr) return nullptr;
  try {
    auto client = std::make_unique<Client>(network_client);
    // Read before the move below, which leaves `client` null.
    IClient* handle = client.get();
    platform::MutexLock lock(&mutex_);
    clients_.push_back(std::move(client));
    return handle;
  } catch (const std::bad_alloc&) {
    // Unwinding has already deleted the transport client and released the lock, so only the
    // network half is left to give back.
    network->DestroyClient(network_client);
    return nullptr;
  }
}

void Service::DestroyClient(IClient* client) {
  if (client == nullptr) return;
  std::unique_ptr<Client> entry;
  NET::IService* network;
  {
    platform::MutexLock lock(&mutex_);
    entry = TakeOut(&clients_, client);
    network = network_;
  }
  if (entry != nullptr) Release(network, std::move(entry));
}

IServer* Service::CreateServer() {
  NET::IService* network;
  {
    platform::MutexLock lock(&mutex_);
    if (!initialized_) return nullptr;
    network = network_;
  }
  NET::IServer* network_server = network->CreateServer();
  if (network_server == nullptr) return nullptr;
  try {
    auto server = std::make_unique<Server>(network_server);
    IServer* handle = server.get();
    platform::MutexLock lock(&mutex_);
    servers_.push_back(std::move(server));
    return handle;
  } catch (const std::bad_alloc&) {
    network->DestroyServer(network_server);
    return nullptr;
  }
}

void Service::DestroyServer(IServer* server) {
  if (server == nullptr) return;
  std::unique_ptr<Server> entry;
  NET::IService* network;
  {
    platform::MutexLock lock(&mutex_);
    entry = TakeOut(&servers_, server);
    network = network_;
  }
  if (entry != nullptr) Release(network, std::move(entry));
}

// Stop first: the network connection point must not report to the transport
// one after it is gone, and its pipes must be released before ours go.
void Service::Release(NET::IService* network, std::unique_ptr<Client> client) {
  client->Stop();
  // The parameter keeps the transport client alive until this call has returned.
  if (network != nullptr) network->DestroyClient(client->network_client());
}

void Service::Release(NET::IService* network, std::unique_ptr<Server> server) {
  server->Stop();
  if (network != nullptr) network->DestroyServer(server->network_server());
}

}  // namespace Transport
