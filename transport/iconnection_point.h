// Transport connection points: a client or server endpoint that wraps every
// connection of the network connection point beneath it in a transport pipe
// and reports connection events to one connection handler.
//
// Threads and locks of the whole stack: THREADS.md.
#ifndef QUIBEX_TRANSPORT_ICONNECTION_POINT_H_
#define QUIBEX_TRANSPORT_ICONNECTION_POINT_H_

#include <string>

#include "transport/ipipe.h"

namespace Transport {

// Receives a connection point's events, always without any of the
// connection point's locks held, on the network layer's threads.
class IConnectionHandler {
 public:
  virtual ~IConnectionHandler() = default;
  // A connection was made or accepted; `pipe` carries its messages. The pipe
  // stays valid until OnDisconnected(pipe) or the connection point's Stop.
  // The pipe receives nothing before this call returns, so a handler set
  // here sees every message.
  virtual void OnConnected(IPipe* pipe) = 0;
  // The connection of `pipe` was found lost, or a server is being stopped.
  // Once per pipe. It may run on a thread that is inside `pipe`'s Send (the
  // send found the loss), on the pipe's receiving thread, on the server's
  // watcher or on the thread calling a server's Stop. The pipe is deleted
  // right after the call returns: stop every use of it here, and let no
  // thread of yours begin a Send on it afterwards.
  virtual void OnDisconnected(IPipe* pipe) = 0;
  // A client's connection attempt failed.
  virtual void OnConnectFailed() = 0;
};

class IConnectionPoint {
 public:
  virtual ~IConnectionPoint() = default;
  // Client: begins connecting to host:port and returns at once; the outcome
  // arrives as OnConnected or OnConnectFailed. Server: listens on port on
  // every local address, ignoring host. False without a handler (nothing is
  // started) or when the network layer could not start.
  virtual bool Start(const std::string& host, int port) = 0;
  // Ends the connection attempt, the connection or the listening, and
  // deletes this connection point's pipes. Always true.
  virtual bool Stop() = 0;
  // Set it before Start; do not clear it while started.
  virtual void SetHandler(IConnectionHandler* handler) = 0;
};

// The handle through which callers hold a transport client.
class IClient : public virtual IConnectionPoint {};

// The handle through which callers hold a transport server.
class IServer : public virtual IConnectionPoint {
 public:
  // Length of the queue of pending connections. Taken (true) only while the
  // server is stopped; false otherwise.
  virtual bool SetBacklog(int backlog) = 0;
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_ICONNECTION_POINT_H_
