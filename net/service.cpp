#include "net/service.h"

#include <algorithm>
#include <new>

#include "net/client.h"
#include "net/server.h"
#include "platform/socket.h"

namespace NET {
namespace {

// Removes `point` from `points` and stops and deletes it; ignores a
// pointer that the list does not hold.
template <typename Point>
void DestroyOne(std::list<Point*>* points, Point* point) {
  if (point == nullptr) return;
  auto it = std::find(points->begin(), points->end(), point);
  if (it == points->end()) return;
  points->erase(it);
  point->Stop();
  delete point;
}

template <typename Point>
void DeleteAll(std::list<Point*>* points) {
  for (Point* point : *points) delete point;  // each destructor stops first
  points->clear();
}

}  // namespace

Service::~Service() { Shutdown(); }

bool Service::Init() {
  if (started_) return true;
  if (!platform::SocketStartup()) return false;
  started_ = true;
  return true;
}

bool Service::Shutdown() {
  if (!started_) return true;
  DeleteAll(&clients_);
  DeleteAll(&servers_);
  platform::SocketCleanup();
  started_ = false;
  return true;
}

IClient* Service::CreateClient() {
  Client* client = new (std::nothrow) Client;
  if (client == nullptr) return nullptr;
  clients_.push_back(client);
  return client;
}

void Service::DestroyClient(IClient* client) { DestroyOne(&clients_, client); }

IServer* Service::CreateServer() {
  Server* server = new (std::nothrow) Server;
  if (server == nullptr) return nullptr;
  servers_.push_back(server);
  return server;
}

void Service::DestroyServer(IServer* server) { DestroyOne(&servers_, server); }

}  // namespace NET
