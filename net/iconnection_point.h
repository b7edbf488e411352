// Network connection points: a client connects to one host and port, a
// server accepts connections on a port; both make one NET::IPipe per
// connection and report to one subscriber.
//
// Threads and locks of the whole stack: THREADS.md.
#ifndef QUIBEX_NET_ICONNECTION_POINT_H_
#define QUIBEX_NET_ICONNECTION_POINT_H_

#include <string>

#include "net/ipipe.h"

namespace NET {

// Receives a connection point's events. Called without any of the
// connection point's locks held.
class IConnectionPointSubscriber {
 public:
  virtual ~IConnectionPointSubscriber() = default;
  // A client's connection attempt failed (not for refusals, which are
  // retried).
  virtual void OnConnectFailed() = 0;
  // A connection was made or accepted and its pipe is running.
  virtual void OnPipeOpened(IPipe* pipe) = 0;
  // The pipe's connection was found lost (by a send, on the sending thread
  // inside its Send, or by the pipe's receiving thread), or a server is
  // being stopped. Once per pipe. The pipe is still a valid object during
  // the call, and may be deleted as soon as it returns.
  virtual void OnPipeClosed(IPipe* pipe) = 0;
};

class IConnectionPoint {
 public:
  virtual ~IConnectionPoint() = default;
  // Stores the subscriber (null included). Call it before Start.
  virtual void SetSubscriber(IConnectionPointSubscriber* subscriber) = 0;
  // Client: begins connecting to host:port. Server: listens on port on every
  // local address, ignoring host. Returns whether the worker thread started.
  virtual bool Start(const std::string& host, int port) = 0;
  // Ends the attempt, the connection or the listening. Always true; the
  // worker thread has been joined when it returns.
  virtual bool Stop() = 0;
  virtual bool ClosePipe(IPipe* pipe) = 0;
};

class IClient : public IConnectionPoint {
 public:
  // Sends *length bytes on the current pipe and writes the number sent back.
  // False without a pipe (then *length is unchanged) or on a short send.
  virtual bool Send(const void* data, int* length) = 0;
};

class IServer : public IConnectionPoint {
 public:
  // Length of the queue of pending connections; taken only while stopped.
  virtual bool SetBacklog(int backlog) = 0;
};

// The owner of a pipe, told when the pipe has opened and when a send found
// its connection lost.
class IConnectionKeeper {
 public:
  virtual ~IConnectionKeeper() = default;
  virtual void OnPipeOpened(IPipe* pipe) = 0;
  // Runs once per pipe, on the sending thread inside the pipe's Send or on
  // the pipe's receiving thread; the keeper may close the pipe here, and
  // delete it unless this is its receiving thread.
  virtual void OnPipeLost(IPipe* pipe) = 0;
};

}  // namespace NET

#endif  // QUIBEX_NET_ICONNECTION_POINT_H_
