// One connected TCP socket that writes frames and delivers the bodies of the
// frames it receives to its subscribers (NET::IPipeSubscriber).
//
// Threads and locks of the whole stack: THREADS.md.
#ifndef QUIBEX_NET_IPIPE_H_
#define QUIBEX_NET_IPIPE_H_

#include "net/ievoker.h"

namespace NET {

// Receiver of frame bodies; called on the pipe's receiving thread.
class IPipeSubscriber {
 public:
  virtual ~IPipeSubscriber() = default;
  // `data` is lent for the duration of the call. The result is not used.
  virtual bool OnReceive(const void* data, int length) = 0;
};

// Subscribers attached through IEvoker are IPipeSubscriber pointers. A pipe
// is deleted through IEvoker's virtual destructor.
class IPipe : public virtual IEvoker {
 public:
  // Milliseconds since the pipe was closed, given the current tick count;
  // 0 if it is not closed, or if `now` is before the close time.
  virtual unsigned TimeSinceClose(unsigned now) = 0;
  // Writes one frame (4-byte little-endian length, then the body). Returns
  // the number of body bytes the socket took (0 for an empty body) or -1.
  // One sender at a time: one thread at a time sends on a pipe, since a
  // long frame may go out in pieces that would interleave with another
  // thread's frame. A Send may overlap the pipe's other calls and its
  // receiving thread's deliveries.
  // A loss found here is reported on this thread, inside the call: the
  // keeper's subscriber hears OnPipeClosed and the pipe may be deleted
  // before Send returns. Hold none of your locks across Send, and touch
  // nothing of the pipe after it.
  virtual int Send(const void* data, int length) = 0;
  // The peer's IPv4 address in host byte order, or 0.
  virtual unsigned GetPeerAddress() = 0;
};

}  // namespace NET

#endif  // QUIBEX_NET_IPIPE_H_
