// The root of the network layer: starts and stops the socket library and
// creates, keeps and destroys clients and servers.
//
// Threads and locks of the whole stack: THREADS.md.
#ifndef QUIBEX_NET_ISERVICE_H_
#define QUIBEX_NET_ISERVICE_H_

#include "net/iconnection_point.h"

namespace NET {

class IService {
 public:
  virtual ~IService() = default;
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;
  virtual IClient* CreateClient() = 0;
  virtual void DestroyClient(IClient* client) = 0;
  virtual IServer* CreateServer() = 0;
  virtual void DestroyServer(IServer* server) = 0;
};

}  // namespace NET

#endif  // QUIBEX_NET_ISERVICE_H_
