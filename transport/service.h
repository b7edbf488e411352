// Transport::Service: the transport layer's root. It pairs every transport
// client and server that it creates with a network one from the network
// service, and destroys both together.
//
// Thread safety: none. Init, Shutdown and the create and destroy calls must
// not overlap, and must not be made from a connection handler's callbacks
// (destroying a connection point waits for the network threads that make
// those callbacks). The connection points it hands out are thread-safe as
// Transport::ConnectionPoint says.
//
// Ownership: owns the transport connection points; the network service and
// the network connection points belong to the caller's network service.
#ifndef QUIBEX_TRANSPORT_SERVICE_H_
#define QUIBEX_TRANSPORT_SERVICE_H_

#include <list>
#include <memory>

#include "net/iservice.h"
#include "transport/client.h"
#include "transport/iservice.h"
#include "transport/server.h"

namespace Transport {

class Service : public IService {
 public:
  Service() = default;
  // Shuts the service down if it is still initialized.
  ~Service() override;

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // False, and not initialized, for a null network service.
  bool Init(NET::IService* service) override;
  // Every connection point still registered is stopped and its network
  // connection point destroyed before it is deleted, so that the network
  // layer cannot call a deleted object. The service can be bound again.
  bool Shutdown() override;
  IClient* CreateClient() override;
  void DestroyClient(IClient* client) override;
  IServer* CreateServer() override;
  void DestroyServer(IServer* server) override;

 private:
  void Release(std::unique_ptr<Client> client);
  void Release(std::unique_ptr<Server> server);

  std::list<std::unique_ptr<Client>> clients_;  // in order of creation
  std::list<std::unique_ptr<Server>> servers_;  // in order of creation
  NET::IService* network_ = nullptr;
  bool initialized_ = false;
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_SERVICE_H_
