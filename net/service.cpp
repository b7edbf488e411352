#include "net/service.h"

#include <algorithm>
#include <new>

#include "net/client.h"
#include "net/lookup.h"
#include "net/server.h"
#include "platform/socket.h"

namespace NET {
namespace {

// Takes `point` out of `points`; false if the list does not hold it.
template <typename Point>
bool TakeOut(std::list<Point*>* points, Point* point) {
  if (point == nullptr) return false;
  auto it = std::find(points->begin(), points->end(), point);
  if (it == points->end()) return false;
  points->erase(it);
  return true;
}

}  // namespace

Service::~Service() {
  Shutdown();
  // A service never started (or whose library refused) still owns what it
  // created.
  DeleteEverything();
}

bool Service::Init() {
  platform::MutexLock lock(&mutex_);
  if (started_) return true;
  if (!platform::SocketStartup()) return false;
  started_ = true;
  return true;
}

bool Service::Shutdown() {
  {
    platform::MutexLock lock(&mutex_);
    if (!started_) return true;
  }
  DeleteEverything();
  // A lookup the resolver holds on to must not hold the host's shutdown
  // up for long; it ends by itself later.
  WaitForLookups(kShutdownLookupWaitMs);
  platform::MutexLock lock(&mutex_);
  if (started_) platform::SocketCleanup();
  started_ = false;
  return true;
}

void Service::DeleteEverything() {
  std::list<IClient*> clients;
  std::list<IServer*> servers;
  {
    platform::MutexLock lock(&mutex_);
    clients.swap(clients_);
    servers.swap(servers_);
  }
  // Each destructor stops its connection point first.
  for (IClient* client : clients) delete client;
  for (IServer* server : servers) delete server;
}

IClient* Service::CreateClient() {
  Client* client = new (std::nothrow) Client;
  if (client == nullptr) return nullptr;
  platform::MutexLock lock(&mutex_);
  clients_.push_back(client);
  return client;
}

void Service::DestroyClient(IClient* client) {
  {
    platform::MutexLock lock(&mutex_);
    if (!TakeOut(&clients_, client)) return;
  }
  client->Stop();
  delete client;
}

IServer* Service::CreateServer() {
  Server* server = new (std::nothrow) Server;
  if (server == nullptr) return nullptr;
  platform::MutexLock lock(&mutex_);
  servers_.push_back(server);
  return server;
}

void Service::DestroyServer(IServer* server) {
  {
    platform::MutexLock lock(&mutex_);
    if (!TakeOut(&servers_, server)) return;
  }
  server->Stop();
  delete server;
}

bool Service::StartedForTesting() const {
  platform::MutexLock lock(&mutex_);
  return started_;
}

std::size_t Service::ClientCountForTesting() const {
  platform::MutexLock lock(&mutex_);
  return clients_.size();
}

std::size_t Service::ServerCountForTesting() const {
  platform::MutexLock lock(&mutex_);
  return servers_.size();
}

}  // namespace NET
