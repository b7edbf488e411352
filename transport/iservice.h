// The transport service creates, keeps and destroys transport clients and
// servers, each paired with a network one from the network service.
//
// Threads and locks of the whole stack: THREADS.md.
#ifndef QUIBEX_TRANSPORT_ISERVICE_H_
#define QUIBEX_TRANSPORT_ISERVICE_H_

#include "net/iservice.h"
#include "transport/iconnection_point.h"

namespace Transport {

// Every method may be called from any thread, also from several at once:
// handlers on different threads create and destroy connection points. No
// lock of the service is held while a connection point is stopped or
// destroyed. Destroying a connection point (DestroyClient, DestroyServer,
// Shutdown) waits for the network threads that make its callbacks, so
// never do it from inside that connection point's own handler.
class IService {
 public:
  virtual ~IService() = default;
  // Binds the service to the network service that makes the network
  // connection points. A second Init keeps the first binding.
  virtual bool Init(NET::IService* service) = 0;
  // Stops and destroys every connection point still registered. True.
  virtual bool Shutdown() = 0;
  // A new idle client or server: null before Init, after Shutdown, or when
  // the network service gives no connection point.
  virtual IClient* CreateClient() = 0;
  // Stops the connection point, destroys its network one and deletes it.
  // Handles not registered (or already destroyed) are ignored.
  virtual void DestroyClient(IClient* client) = 0;
  virtual IServer* CreateServer() = 0;
  virtual void DestroyServer(IServer* server) = 0;
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_ISERVICE_H_
