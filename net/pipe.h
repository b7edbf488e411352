// NET::Pipe: one connected TCP socket that writes frames and delivers the
// bodies of received frames to its subscribers on a thread of its own.
#ifndef QUIBEX_NET_PIPE_H_
#define QUIBEX_NET_PIPE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "net/evoker.h"
#include "net/iconnection_point.h"
#include "net/ipipe.h"
#include "platform/socket.h"

namespace NET {

// Frame: a 4-byte little-endian body length, then the body. A frame whose
// announced length exceeds kMaxFrameLength is a protocol violation: nothing
// is allocated for it, the receiving thread shuts the connection down and
// ends. Send refuses longer bodies, so every frame this system sends is
// accepted by its peer.
constexpr std::uint32_t kMaxFrameLength = 64u * 1024u * 1024u;
// The receive buffer starts this large and grows to the longest frame seen.
constexpr std::uint32_t kInitialReceiveBuffer = 10000;

// Thread safety: Send, GetPeerAddress, TimeSinceClose, Subscribe and
// Unsubscribe may be called from any thread. Two threads must not Send at
// once (the two socket sends of one frame would interleave). Start and Close
// are the keeper's; Close may overlap Send (it wakes a blocked send and waits
// for it before the socket is released) and may even run on the receiving
// thread (from inside a subscriber), in which case that thread is joined by
// the destructor instead.
//
// Ownership: once Start has succeeded the pipe owns the socket and releases
// it in Close; a pipe never started leaves the socket to its maker. The
// keeper and the subscribers are not owned.
//
// Invariant the keepers keep: a pipe is not destroyed on its own receiving
// thread, nor while another thread is inside one of its calls.
class Pipe : public Evoker, public IPipe {
 public:
  Pipe(platform::Socket socket, IConnectionKeeper* keeper);
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // Closes the pipe (if open) and joins the receiving thread. Subscribers
  // are dropped without being called.
  ~Pipe() override;

  // Starts the receiving thread. True if the pipe is open afterwards (also
  // when it was open already); false when the thread could not be created.
  bool Start();
  // Stops receiving and releases the socket. Always true; on a pipe that is
  // not open it changes nothing.
  bool Close();

  // Milliseconds from the last close to `now`; 0 when the pipe is not
  // closed or `now` lies before the close time (the tick counter wrapped).
  unsigned TimeSinceClose(unsigned now) override;
  // Writes one frame. Returns the body bytes the socket took (0 for an empty
  // body; `data` may then be null), or -1: not open, length negative or
  // above kMaxFrameLength, a socket error, or a short write of the length.
  // A send that fails with connection aborted, reset or timed out calls the
  // keeper's OnPipeLost(this) first; the keeper may delete the pipe there,
  // and Send touches nothing of it afterwards. A send that fails because the
  // pipe was closed meanwhile is not reported.
  int Send(const void* data, int length) override;
  // The peer's IPv4 address in host byte order, or 0 (no socket, or the
  // lookup failed).
  unsigned GetPeerAddress() override;

  // True when called on this pipe's receiving thread.
  bool OnReceivingThread() const;
  // True while the receiving thread is running its loop (for tests: the loop
  // ends on its own after a receive error, a closed peer or an oversized
  // frame).
  bool IsReceiving() const { return receiving_; }

 private:
  void ReceiveLoop(platform::Socket s);
  void ReceiveFrames(platform::Socket s);
  // Reads exactly `length` bytes, each receive asking only for what is still
  // missing, so that no byte of the next frame is taken. False when the run
  // flag was found clear, a receive failed or the peer closed its side.
  bool ReadExactly(platform::Socket s, char* into, std::uint32_t length);
  // Ends a send begun under mutex_; returns whether a failure with `error`
  // must be reported to the keeper.
  bool EndSend(int result, int error);

  std::atomic<std::uint32_t> close_time_{0};
  std::atomic<bool> run_{false};
  std::atomic<bool> open_{false};  // written under mutex_
  std::atomic<bool> receiving_{false};
  IConnectionKeeper* const keeper_;
  mutable std::mutex mutex_;
  std::condition_variable senders_done_;
  int senders_ = 0;  // Sends between their check of open_ and their end; mutex_
  // The receiving thread; left in place (not joined) when Close runs on it.
  std::thread thread_;       // guarded by mutex_
  platform::Socket socket_;  // guarded by mutex_
};

}  // namespace NET

#endif  // QUIBEX_NET_PIPE_H_
