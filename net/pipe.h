// NET::Pipe: one connected TCP socket that writes frames and delivers the
// bodies of received frames to its subscribers on a thread of its own.
#ifndef QUIBEX_NET_PIPE_H_
#define QUIBEX_NET_PIPE_H_

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "net/evoker.h"
#include "net/frame_reader.h"
#include "net/iconnection_point.h"
#include "net/ipipe.h"
#include "net/worker_threads.h"
#include "platform/mutex.h"
#include "platform/socket.h"

namespace NET {

// The frame and its limits (kMaxFrameLength, kInitialReceiveBuffer): see
// frame_reader.h.

// Thread safety: Send, GetPeerAddress, TimeSinceClose, Subscribe and
// Unsubscribe may be called from any thread. Two threads must not Send at
// once: a long frame may go out in several pieces, which would interleave.
// Start, Announced and Close are the keeper's; Close may overlap
// Send (it wakes a blocked send and waits for it before the socket is
// released) and may run on the receiving thread (from inside a subscriber),
// in which case that thread is joined by the destructor instead.
//
// Lost connections: a send that fails with connection aborted, reset or
// timed out, and a receiving thread that meets a closed peer, a failed
// receive or a frame above the limit, report the pipe lost to the keeper
// (OnPipeLost) once per pipe, on whichever thread noticed first, after
// every frame received before has been delivered. A pipe that Close ended
// is not reported.
//
// Ownership: once Start has succeeded the pipe owns the socket and releases
// it in Close; a pipe never started leaves the socket to its maker. The
// keeper and the subscribers are not owned.
//
// Lifetime: the destructor waits until no other thread holds a Pin of the
// pipe (every Send holds one), so a pipe is never freed under a call that
// has begun. It must not run on the pipe's own receiving thread. See
// THREADS.md ("Pins").
class Pipe : public Evoker, public IPipe {
 public:
  // Pins the pipe for its scope: no other thread destroys it meanwhile.
  // Make it only while something else keeps the pipe alive (the keeper's
  // lock). If this very thread destroys the pipe meanwhile (a loss report
  // that reaches the keeper), PipeGone() says so and the Pin touches nothing
  // when it ends.
  class Pin {
   public:
    explicit Pin(Pipe* pipe);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    bool PipeGone() const { return gone_; }

   private:
    friend class Pipe;
    Pipe* const pipe_;
    const std::thread::id thread_;
    bool gone_ = false;  // written by the destructor on this thread only
  };

  // `max_frame_length` (at most kMaxFrameLength): a received frame that
  // announces more ends the connection as lost, before anything is
  // allocated for it. `threads`: where the receiving thread comes from (a
  // server's pool, not owned, which must outlive the pipe); null, a thread
  // of the pipe's own.
  Pipe(platform::Socket socket, IConnectionKeeper* keeper,
       std::uint32_t max_frame_length = kMaxFrameLength, WorkerThreads* threads = nullptr);
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // Closes the pipe (if open), waits for the other threads' calls and joins
  // the receiving thread. Subscribers are dropped without being called.
  ~Pipe() override;

  // Starts the receiving thread. True if the pipe is open afterwards (also
  // when it was open already); false when the thread could not be created.
  // The thread receives nothing before Announced: bytes that arrive
  // earlier wait in the socket, so no frame reaches a pipe whose subscriber
  // is not in place yet.
  bool Start();
  // The keeper has announced the pipe and its subscribers are in place:
  // receiving begins.
  void Announced();
  // Stops receiving and releases the socket. Always true; on a pipe that is
  // not open it changes nothing.
  bool Close();

  // Milliseconds from the last close to `now`; 0 when the pipe is not
  // closed or `now` lies before the close time (the tick counter wrapped).
  unsigned TimeSinceClose(unsigned now) override;
  // Writes one frame, length and body in one gather send. Returns the body
  // bytes the socket took (0 for an empty body; `data` may then be null), or
  // -1: not open, length negative or above kMaxFrameLength, a socket error,
  // or a short write of the length. A send that fails with connection
  // aborted, reset or timed out reports the pipe lost first; the keeper may
  // delete the pipe there, and Send touches nothing of it afterwards. A send
  // that fails because the pipe was closed meanwhile is not reported.
  int Send(const void* data, int length) override;
  // The watcher's keep-alive: an empty frame, sent only when no frame is on
  // its way (a frame on its way keeps the connection busy anyway, and four
  // bytes sent beside it would land inside it). Returns 0 when sent or
  // skipped, -1 as Send does.
  int SendProbe();
  // The peer's IPv4 address in host byte order, or 0 (no socket, or the
  // lookup failed).
  unsigned GetPeerAddress() override;

  // True when called on this pipe's receiving thread.
  bool OnReceivingThread() const;

  // True while the receiving thread runs (waiting for the announcement,
  // receiving, or reporting the loss it found).
  bool IsReceivingForTesting() const { return receiving_; }
  // The receive buffer's size now.
  std::uint32_t ReceiveCapacityForTesting() const { return reader_.Capacity(); }

 private:
  enum class End { kStopped, kLost };
  using Read = FrameReader::Read;

  void ReceiveLoop(platform::Socket s);
  bool WaitForAnnouncement() EXCLUDES(mutex_);
  End ReceiveFrames(platform::Socket s);
  // Reads exactly `length` bytes, each receive asking only for what is still
  // missing, so that no byte of the next frame is taken.
  Read ReadExactly(platform::Socket s, char* into, std::uint32_t length);
  // Ends a send begun under mutex_; returns whether a failure with `error`
  // must be reported to the keeper.
  bool EndSend(int result, int error) EXCLUDES(mutex_);
  // One frame, `whole` false: skipped (0) when another frame is on its way.
  int SendFrame(const void* data, int length, bool whole);
  // OnPipeLost to the keeper, the first time only. The keeper may delete
  // the pipe inside.
  void ReportLost();
  void AddPin(Pin* pin) EXCLUDES(mutex_);
  void RemovePin(Pin* pin) EXCLUDES(mutex_);
  bool PinnedByOthers() const REQUIRES(mutex_);

  std::atomic<std::uint32_t> close_time_{0};
  std::atomic<bool> run_{false};
  std::atomic<bool> open_{false};  // written under mutex_
  std::atomic<bool> receiving_{false};
  std::atomic<bool> lost_{false};
  IConnectionKeeper* const keeper_;
  WorkerThreads* const threads_;
  // Cuts the frames; only the receiving thread runs it.
  FrameReader reader_;
  mutable platform::Mutex mutex_;
  // Signalled when a send ends, a Pin ends, and on Announced and Close.
  platform::CondVar changed_;
  int senders_ GUARDED_BY(mutex_) = 0;  // Sends between their check of open_ and their end
  // Held by the sending thread while its frame goes out, so that frames
  // never interleave on the socket (the receiving thread may reply while
  // the watcher probes). Never held while mutex_ is taken.
  platform::Mutex send_mutex_;
  bool announced_ GUARDED_BY(mutex_) = false;
  std::vector<Pin*> pins_ GUARDED_BY(mutex_);
  // The receiving thread; left in place (not joined) when Close runs on it.
  WorkerThreads::Thread thread_ GUARDED_BY(mutex_);
  platform::Socket socket_ GUARDED_BY(mutex_);
};

}  // namespace NET

#endif  // QUIBEX_NET_PIPE_H_
