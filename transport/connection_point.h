// Transport::ConnectionPoint: the part that transport clients and servers
// share. It subscribes to its network connection point, wraps every network
// pipe that opens in a Transport::Pipe, and passes connection events on to
// its connection handler with the transport pipe in place of the network
// pipe.
//
// Thread safety: Start, Stop and SetHandler come from the owner's thread,
// one at a time; the network callbacks (OnPipeOpened, OnPipeClosed,
// OnConnectFailed) may arrive on the network layer's threads meanwhile. The
// lock guards only the pipe list and is never held while the handler or the
// network layer is called, so a handler may call back into the pipe or the
// connection point (except Stop and Start from a network callback, which
// wait for the very thread that makes the callback). OnDisconnected may run
// on a thread that is inside a transport pipe's Send, and the pipe is deleted
// right after it: see transport/iconnection_point.h and THREADS.md.
//
// Ownership: owns its transport pipes; the network connection point belongs
// to the network service and the handler to its caller.
#ifndef QUIBEX_TRANSPORT_CONNECTION_POINT_H_
#define QUIBEX_TRANSPORT_CONNECTION_POINT_H_

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "net/iconnection_point.h"
#include "platform/mutex.h"
#include "transport/iconnection_point.h"
#include "transport/pipe.h"

namespace Transport {

class ConnectionPoint : public NET::IConnectionPointSubscriber, public virtual IConnectionPoint {
 public:
  // Deletes the listed pipes. It neither stops the network connection point
  // nor tells the handler: stop the connection point first.
  ~ConnectionPoint() override;

  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // False without a handler or a network connection point (the network
  // layer is not touched), or when the network Start fails.
  bool Start(const std::string& host, int port) override;
  // Stops the network connection point, then deletes the pipes still listed:
  // their network pipes are gone by then. Returns the network Stop's result
  // (always true for the network layer's clients and servers).
  bool Stop() override;
  void SetHandler(IConnectionHandler* handler) override;

  void OnConnectFailed() override;
  void OnPipeOpened(NET::IPipe* pipe) override;
  void OnPipeClosed(NET::IPipe* pipe) override;

  // The number of transport pipes listed now.
  std::size_t PipeCountForTesting() const EXCLUDES(lock_);

 protected:
  explicit ConnectionPoint(NET::IConnectionPoint* network_connection_point);

  bool HasHandler() const { return handler_.load() != nullptr; }
  // True if a listed pipe still wraps a network pipe.
  bool HasLivePipe() const EXCLUDES(lock_);

  // Detaches every listed pipe from its network pipe without touching it.
  // The pipes stay listed (and valid) until Stop or destruction.
  void DetachPipes() EXCLUDES(lock_);

 private:
  void DeletePipes() EXCLUDES(lock_);

  NET::IConnectionPoint* const network_;
  std::atomic<IConnectionHandler*> handler_{nullptr};
  mutable platform::Mutex lock_;
  using Pipes = std::list<std::unique_ptr<Pipe>>;
  Pipes pipes_ GUARDED_BY(lock_);  // in order of opening
  // The listed pipes still attached, by the network pipe each wraps (equal
  // keys in order of opening), so that a closed connection's pipe is found
  // without walking every pipe.
  std::multimap<const NET::IPipe*, Pipes::iterator> attached_ GUARDED_BY(lock_);
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_CONNECTION_POINT_H_
