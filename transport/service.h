// Transport::Service: the transport layer's root. It pairs every transport
// client and server that it creates with a network one from the network
// service, and destroys both together.
//
// Thread safety: every operation may be called from any thread; one lock
// guards the lists and the binding (never held while a connection point is
// stopped or destroyed), so handlers on several threads may create and
// destroy connection points at once. Destroying a connection point waits for
// the network threads that make its callbacks: do not destroy one from
// inside its own handler's callbacks. See THREADS.md.
//
// Ownership: owns the transport connection points; the network service and
// the network connection points belong to the caller's network service.
#ifndef QUIBEX_TRANSPORT_SERVICE_H_
#define QUIBEX_TRANSPORT_SERVICE_H_

#include <list>
#include <memory>

#include "net/iservice.h"
#include "platform/mutex.h"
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
  bool Init(NET::IService* service) override EXCLUDES(mutex_);
  // Every connection point still registered is stopped and its network
  // connection point destroyed before it is deleted, so that the network
  // layer cannot call a deleted object. The service can be bound again.
  bool Shutdown() override EXCLUDES(mutex_);
  IClient* CreateClient() override EXCLUDES(mutex_);
  void DestroyClient(IClient* client) override EXCLUDES(mutex_);
  IServer* CreateServer() override EXCLUDES(mutex_);
  void DestroyServer(IServer* server) override EXCLUDES(mutex_);

 private:
  // Stops the connection point and destroys its network one; `network` is
  // the binding it was made with.
  static void Release(NET::IService* network, std::unique_ptr<Client> client);
  static void Release(NET::IService* network, std::unique_ptr<Server> server);

  platform::Mutex mutex_;
  std::list<std::unique_ptr<Client>> clients_ GUARDED_BY(mutex_);  // in order of creation
  std::list<std::unique_ptr<Server>> servers_ GUARDED_BY(mutex_);  // in order of creation
  NET::IService* network_ GUARDED_BY(mutex_) = nullptr;
  bool initialized_ GUARDED_BY(mutex_) = false;
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_SERVICE_H_
