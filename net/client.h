// NET::Client: connects to one host and port on a thread of its own and
// makes one pipe for the connection.
#ifndef QUIBEX_NET_CLIENT_H_
#define QUIBEX_NET_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/connection_point.h"
#include "net/lookup.h"
#include "net/pipe.h"

namespace NET {

// Between two refused connection attempts; short enough that a peer which
// starts listening is reached at once, long enough that a refused local
// endpoint costs next to no processor time.
constexpr int kRefusedRetryPauseMs = 10;
// A connection attempt under way looks at the run flag this often.
constexpr int kConnectPollMs = 50;

// Thread safety: Start, Stop, ClosePipe, Send and SetSubscriber may be called
// from any thread, Stop also from two at once, and Stop may overlap a Send
// (the Send pins the pipe, so it is not freed under it). The subscriber's
// OnConnectFailed and OnPipeOpened run on the connecting thread; a Stop made
// there does not wait for that thread, and Start made there returns false.
// OnPipeClosed runs on the thread that found the connection lost: a sender,
// inside its Send, or the pipe's receiving thread; the client then stops
// itself. See THREADS.md.
//
// Name lookups run on a thread of their own, so Stop does not wait for the
// resolver: a lookup under way is given up and ends later by itself.
//
// Ownership: owns the connecting thread, the socket until the pipe takes it,
// and the pipe. A stopped connection's pipe is closed at once (socket
// released, receiving thread joined unless Stop runs on it) and freed by the
// next Stop or the destructor. Callers hold a client as its NET::IClient.
class Client : public ConnectionPoint, public IClient {
 public:
  Client() = default;
  // Stops the client and frees its pipes.
  ~Client() override;

  void SetSubscriber(IConnectionPointSubscriber* subscriber) override;
  // Begins connecting to host:port and returns at once: true if the
  // connecting thread was started (or the client is connected to host:port
  // already, which it then keeps), false if no socket or thread could be had.
  // The outcome arrives as OnPipeOpened or OnConnectFailed; a refused
  // connection is retried, without an event, until it succeeds or Stop.
  bool Start(const std::string& host, int port) override;
  // Ends the attempt or the connection, telling nobody. Always true.
  bool Stop() override;
  // Stop, if `pipe` is the client's pipe; otherwise false and nothing done.
  bool ClosePipe(IPipe* pipe) override;
  // Sends *length bytes as one frame on the pipe and writes the pipe's result
  // back. False without a pipe (*length unchanged) or when fewer bytes than
  // asked went out. No lock of the client is held during the pipe's Send.
  bool Send(const void* data, int* length) override;
  // The subscriber's OnPipeClosed, then Stop.
  void OnPipeLost(IPipe* pipe) override;

 protected:
  bool WorkerOwnsSocket() const override REQUIRES(lock_) { return pipe_ == nullptr; }

 private:
  void Connect(const std::string& host, std::uint16_t port);
  bool Resolve(const std::string& host, std::uint32_t* address) EXCLUDES(lock_);
  // One attempt on the current socket: 0, a socket error, or a negative
  // value when the run flag was cleared.
  int ConnectOnce(std::uint32_t address, std::uint16_t port) EXCLUDES(lock_);
  bool RenewSocket() EXCLUDES(lock_);
  void OpenPipe() EXCLUDES(lock_);
  void Fail() EXCLUDES(lock_);
  // Frees the closed pipes that may be freed on this thread.
  void FreeClosed() EXCLUDES(lock_);
  // True while a Stop is closing one of the closed pipes.
  bool AnyClosing() const REQUIRES(lock_);

  Pipe* pipe_ GUARDED_BY(lock_) = nullptr;

  // The pipes of ended connections, waiting to be freed: a transport pipe
  // or a Send of another thread may still be on its way into one, and a
  // pipe cannot be freed on its own receiving thread. `closing` while a Stop
  // is closing it without the lock; nothing frees it until then.
  struct ClosedPipe {
    Pipe* pipe;
    bool closing;
  };
  std::vector<ClosedPipe> closed_ GUARDED_BY(lock_);
  platform::CondVar close_ended_;  // a closing mark went away
  // The name lookup the connecting thread waits for, if any.
  std::shared_ptr<Lookup> lookup_ GUARDED_BY(lock_);
};

}  // namespace NET

#endif  // QUIBEX_NET_CLIENT_H_
