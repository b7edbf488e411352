// The root of the network layer: starts and stops the socket library and
// creates, keeps and destroys clients and servers.
//
// Threads and locks of the whole stack: THREADS.md.
#ifndef QUIBEX_NET_ISERVICE_H_
#define QUIBEX_NET_ISERVICE_H_

#include "net/iconnection_point.h"

namespace NET {

// Every method may be called from any thread, also from several at once:
// handlers on different threads create and destroy connection points. No
// lock of the service is held while a connection point is stopped or
// deleted. Destroying a connection point (DestroyClient, DestroyServer,
// Shutdown) joins its threads, so never do it from inside that connection
// point's own callbacks.
class IService {
 public:
  // Shuts the service down, then deletes whatever it still keeps.
  virtual ~IService() = default;
  // Starts the socket library; a started service changes nothing. True if
  // the service is started afterwards, false when the socket library
  // refuses (the service stays usable for a later Init).
  virtual bool Init() = 0;
  // If started: stops and deletes every client and server it keeps (clients
  // first, each kind in order of creation), waits a bounded time for name
  // lookups that clients gave up, and stops the socket library. A lookup
  // still with the resolver then ends later on its own thread. Init may
  // start the service again. Always true; a service not started changes
  // nothing and keeps its clients and servers.
  virtual bool Shutdown() = 0;
  // A new idle client without subscriber, kept by the service until
  // DestroyClient, Shutdown or the service's destruction; null only when
  // memory ran out. Needs no Init: nothing touches a socket before the
  // client's Start.
  virtual IClient* CreateClient() = 0;
  // Stops and deletes a client made by this service: joins its connecting
  // thread and closes its pipe (a name lookup under way is given up, not
  // waited for). Any other pointer (null, unknown, destroyed already) is
  // ignored.
  virtual void DestroyClient(IClient* client) = 0;
  // As CreateClient, for a server; null only when memory ran out.
  virtual IServer* CreateServer() = 0;
  // Stops and deletes a server made by this service: its subscriber hears
  // OnPipeClosed for every live pipe on this thread; the accepting and
  // watcher threads are joined, and the pipes closed and deleted once other
  // threads' calls into them have returned. Any other pointer is ignored.
  virtual void DestroyServer(IServer* server) = 0;
};

}  // namespace NET

#endif  // QUIBEX_NET_ISERVICE_H_
