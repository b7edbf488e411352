// NET::Service: the root of the network layer. Starts and stops the socket
// library and creates, keeps and destroys clients and servers.
#ifndef QUIBEX_NET_SERVICE_H_
#define QUIBEX_NET_SERVICE_H_

#include <cstddef>
#include <list>

#include "net/iservice.h"

namespace NET {

// Thread safety: none of its own. Calls that change the lists (Create*,
// Destroy*, Shutdown, destruction) must not overlap; the clients and servers
// it makes do their own locking.
//
// Ownership: owns every client and server it created until Destroy* or
// Shutdown deletes it.
class Service : public IService {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Shutdown, then the lists are released.
  ~Service() override;

  // Starts the socket library once. True if the service is started
  // afterwards; false when the library refuses.
  bool Init() override;
  // If started: deletes every client and server (each stops first, in order
  // of creation) and stops the socket library. Always true; a service not
  // started keeps its clients and servers.
  bool Shutdown() override;
  // A new idle client without subscriber, kept by the service; null only if
  // memory ran out. Needs no Init: nothing touches a socket before Start.
  IClient* CreateClient() override;
  // Stops and deletes a client made by this service; any other pointer
  // (null, unknown, destroyed already) is ignored.
  void DestroyClient(IClient* client) override;
  // As CreateClient, for a server with the default watch interval.
  IServer* CreateServer() override;
  void DestroyServer(IServer* server) override;

  bool started() const { return started_; }
  std::size_t client_count() const { return clients_.size(); }
  std::size_t server_count() const { return servers_.size(); }

 private:
  std::list<IClient*> clients_;
  std::list<IServer*> servers_;
  bool started_ = false;
};

}  // namespace NET

#endif  // QUIBEX_NET_SERVICE_H_
