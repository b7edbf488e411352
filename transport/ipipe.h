// The transport layer's view of one live connection: messages go out as one
// encrypted frame each, and every frame that comes in is decrypted and handed
// to the connection's handler as one message.
//
// Threads and locks of the whole stack: THREADS.md.
#ifndef QUIBEX_TRANSPORT_IPIPE_H_
#define QUIBEX_TRANSPORT_IPIPE_H_

namespace Transport {

// The receiver of a connection's decrypted messages.
class IHandler {
 public:
  virtual ~IHandler() = default;
  // Called on the network pipe's receiving thread, once per received frame
  // with a body. `data` is lent for the duration of the call only: copy what
  // you keep. Do not block here: closing or deleting the connection waits
  // for this call to return.
  virtual void OnMessage(const void* data, int length) = 0;
};

class IPipe {
 public:
  virtual ~IPipe() = default;
  // Sets (or, with null, clears) the receiver of decrypted messages. The
  // handler must outlive the time it is set.
  virtual void SetHandler(IHandler* handler) = 0;
  // Sends the `length` bytes at `data` as one encrypted frame. Returns the
  // number of body bytes the socket took (0 for an empty message), or -1
  // when the connection is gone, a socket call failed or encryption failed.
  // One sender at a time: one thread at a time sends on a pipe, so that
  // frames do not interleave (a reply sent from OnMessage is the receiving
  // thread's Send). A Send may overlap the pipe's other calls and the
  // delivery of a received message.
  // A lost connection found here is reported on this thread, inside the
  // call: the connection handler's OnDisconnected runs and the pipe is
  // deleted before Send returns. So hold none of your own locks across Send
  // (OnDisconnected and OnMessage may take them), and touch nothing of the
  // pipe after Send. A Send that has begun before OnDisconnected returned is
  // waited for before the pipe is freed.
  virtual int Send(const void* data, int length) = 0;
  // The peer's IPv4 address in host byte order (127.0.0.1 is 0x7F000001),
  // or 0 when it is unknown.
  virtual unsigned GetPeerAddress() = 0;
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_IPIPE_H_
