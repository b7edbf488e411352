// Transport::Pipe wraps one network pipe: it encrypts every outgoing message
// into one frame body and decrypts every received frame body into one
// message for its handler.
//
// Thread safety: Send, OnReceive, SetHandler and GetPeerAddress may run at
// the same time on different threads (the cipher keeps no state and the pipe
// takes no lock). Callers must not send on one pipe from two threads at once,
// because the network pipe writes a frame's length and body with two sends.
//
// Ownership: the network pipe belongs to the network layer, the handler to
// its caller; the pipe owns neither.
#ifndef QUIBEX_TRANSPORT_PIPE_H_
#define QUIBEX_TRANSPORT_PIPE_H_

#include <atomic>

#include "net/ipipe.h"
#include "transport/ipipe.h"

namespace Transport {

class Pipe : public IPipe, public NET::IPipeSubscriber {
 public:
  // Subscribes to `network_pipe`'s received frame bodies. A null network
  // pipe gives a pipe whose Send fails and whose peer address is 0.
  explicit Pipe(NET::IPipe* network_pipe);
  // Unsubscribes from the network pipe unless the pipe was detached. That
  // waits for a delivery under way on the receiving thread, so do not delete
  // a pipe while holding a lock that the handler's OnMessage takes.
  ~Pipe() override;

  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void SetHandler(IHandler* handler) override;
  // -1 also for a negative length, or a null `data` with a positive length.
  int Send(const void* data, int length) override;
  unsigned GetPeerAddress() override;

  // One still-encrypted frame body from the network pipe. False when it
  // cannot be decrypted (the frame is dropped); true otherwise, also when no
  // handler is set and the message is dropped.
  bool OnReceive(const void* data, int length) override;

  // True while the pipe wraps `network_pipe` (never for null).
  bool Wraps(const NET::IPipe* network_pipe) const;

  // True until Detach (for a pipe made with a network pipe).
  bool IsAttached() const { return network_pipe_.load() != nullptr; }

  // Forgets the network pipe without touching it: for a network pipe that
  // the network layer has released without telling its subscribers. From
  // then on Send returns -1, GetPeerAddress 0, and the destructor does not
  // unsubscribe.
  void Detach();

 private:
  std::atomic<NET::IPipe*> network_pipe_;
  std::atomic<IHandler*> handler_{nullptr};
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_PIPE_H_
