// Transport::Pipe wraps one network pipe: it encrypts every outgoing message
// into one frame body and decrypts every received frame body into one
// message for its handler.
//
// Thread safety: Send, OnReceive, SetHandler and GetPeerAddress may run at
// the same time on different threads (the cipher keeps no state). Callers
// must not send on one pipe from two threads at once, so that frames do not
// interleave. Every Send pins the pipe, and the destructor waits until no
// other thread's pin is left, so a Send that has begun never runs on a freed
// pipe. See THREADS.md ("Pins").
//
// Ownership: the network pipe belongs to the network layer, the handler to
// its caller; the pipe owns neither.
#ifndef QUIBEX_TRANSPORT_PIPE_H_
#define QUIBEX_TRANSPORT_PIPE_H_

#include <atomic>
#include <thread>
#include <vector>

#include "net/ipipe.h"
#include "platform/mutex.h"
#include "transport/ipipe.h"

namespace Transport {

class Pipe : public IPipe, public NET::IPipeSubscriber {
 public:
  // Subscribes to `network_pipe`'s received frame bodies. A null network
  // pipe gives a pipe whose Send fails and whose peer address is 0.
  explicit Pipe(NET::IPipe* network_pipe);
  // Waits for the pins (Sends) of other threads, then unsubscribes from the
  // network pipe unless the pipe was detached. Unsubscribing waits for a
  // delivery under way on the receiving thread, so do not delete a pipe
  // while holding a lock that the handler's OnMessage takes. A Send of this
  // very thread further up the stack (a loss it found) returns without
  // touching the pipe.
  ~Pipe() override;

  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void SetHandler(IHandler* handler) override;
  // -1 also for a negative length, or a null `data` with a positive length.
  // The network pipe may report the connection lost from inside, and so
  // have this pipe deleted before Send returns.
  int Send(const void* data, int length) override;
  unsigned GetPeerAddress() override;

  // One still-encrypted frame body from the network pipe. False when it
  // cannot be decrypted (the frame is dropped); true otherwise, also when no
  // handler is set and the message is dropped.
  bool OnReceive(const void* data, int length) override;

  // True while the pipe wraps `network_pipe` (never for null).
  bool Wraps(const NET::IPipe* network_pipe) const EXCLUDES(mutex_);

  // True until Detach (for a pipe made with a network pipe).
  bool IsAttached() const EXCLUDES(mutex_);

  // Forgets the network pipe without touching it: for a network pipe that
  // the network layer has released without telling its subscribers. From
  // then on Send returns -1, GetPeerAddress 0, and the destructor does not
  // unsubscribe.
  void Detach() EXCLUDES(mutex_);

 private:
  // Held by a Send for its whole call, the network pipe's loss report
  // included.
  struct Pin {
    std::thread::id thread;
    bool gone;  // set by the destructor on the pinning thread itself
  };

  NET::IPipe* network_pipe() const EXCLUDES(mutex_);
  bool PinnedByOthers() const REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  platform::CondVar unpinned_;
  NET::IPipe* network_pipe_ GUARDED_BY(mutex_);
  std::vector<Pin*> pins_ GUARDED_BY(mutex_);
  std::atomic<IHandler*> handler_{nullptr};
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_PIPE_H_
