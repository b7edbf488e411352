// NET::Client: connects to one host and port on a thread of its own and
// makes one pipe for the connection.
#ifndef QUIBEX_NET_CLIENT_H_
#define QUIBEX_NET_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/connection_point.h"
#include "net/pipe.h"

namespace NET {

// Between two refused connection attempts; short enough that a peer which
// starts listening is reached at once, long enough that a refused local
// endpoint costs next to no processor time.
constexpr int kRefusedRetryPauseMs = 10;
// A connection attempt under way looks at the run flag this often.
constexpr int kConnectPollMs = 50;

// Thread safety: Start, Stop, ClosePipe, Send and SetSubscriber may be called
// from any thread, Stop also from two at once. Stop deletes the pipe, so it
// must not overlap a Send on that pipe from another thread. The subscriber's
// OnConnectFailed and OnPipeOpened run on the connecting thread; a Stop made
// there (for example through a failing send) does not wait for that thread,
// and Start made there returns false.
//
// Ownership: owns the connecting thread, the socket until the pipe takes it,
// and the pipe. Callers hold a client as its NET::IClient.
class Client : public ConnectionPoint, public IClient {
 public:
  Client() = default;
  // Stops the client.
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
  // Sends *length bytes as one frame on the pipe (under the lock) and writes
  // the pipe's result back. False without a pipe (*length unchanged) or when
  // fewer bytes than asked went out.
  bool Send(const void* data, int* length) override;
  // The subscriber's OnPipeClosed, then Stop.
  void OnPipeLost(IPipe* pipe) override;

 private:
  void Connect(const std::string& host, std::uint16_t port);
  // One attempt on the current socket: 0, a socket error, or a negative
  // value when the run flag was cleared.
  int ConnectOnce(std::uint32_t address, std::uint16_t port);
  bool RenewSocket();
  void OpenPipe();
  void Fail();
  // Deletes `pipe`, or keeps it for later when this is its receiving thread.
  void Discard(Pipe* pipe);

  Pipe* pipe_ = nullptr;  // guarded by lock_
  // Pipes closed on their own receiving thread (a subscriber stopped the
  // client from inside OnReceive): deleted by a later Stop on another
  // thread or the destructor.
  std::vector<Pipe*> retired_;  // guarded by lock_
};

}  // namespace NET

#endif  // QUIBEX_NET_CLIENT_H_
