// ADE::MessageHandler: the request-reply service beneath the engine's zone,
// file and report handlers. A derived handler posts serialized requests and
// returns at once; one worker thread serves them strictly one after another.
// For each request it opens a connection of its own, first to the local
// endpoint and then to the remote one, sends the request as one frame, takes
// the first message that arrives on that connection as the reply, and closes
// the connection again. A frame that does not parse, or that is the request's
// own bytes sent back, is no reply: the attempt fails and the next endpoint is
// tried. The outcome reaches the derived handler through three
// hooks, all called on the worker thread: PrepareRequest before connecting,
// then HandleReply or HandleFailure.
//
// All waiting is polling (MessageHandlerTimings). With the defaults the
// local endpoint gets 250 ms to connect, the remote one 1.5 s, and each of
// them 30 s for its reply. The worker looks at its queue once per poll period,
// but while the queue is empty it sleeps until a request is posted and takes
// it at the poll at which it would have found it.
//
// Thread safety: Start and Stop come from the owner's threads, one at a time
// (a lock makes them take turns); neither may be called from a hook, because
// Stop waits for the worker without a time limit. PostRequest may come from
// any thread, also from another handler's worker. OnMessage, OnConnected and
// OnDisconnected arrive on the transport's threads. No lock of the handler is
// held while a hook runs or while the worker calls the pipe's Send or the
// client's Start and Stop, so the transport may report a loss (and delete the
// pipe) on the worker thread inside Send: nothing of the pipe is touched after
// Send returns. The worker pins the pipe across its Send: a loss reported on
// another thread meanwhile waits in OnDisconnected until the pin is released.
//
// Ownership: the handler owns every message in its queues: a request from the
// moment PostRequest accepts it, a reply until the worker has handed it to
// HandleReply; the hooks only borrow them. It owns its transport client,
// which the transport service creates in Start and destroys in Stop. The
// transport service belongs to the caller and must outlive Stop.
//
// Failure: Start and PostRequest return false and change nothing. Nothing is
// thrown out of the handler: an exception on the worker (an allocation
// failure, a throwing hook) ends the request it was serving as a failure.
#ifndef QUIBEX_ADE_MESSAGE_HANDLER_H_
#define QUIBEX_ADE_MESSAGE_HANDLER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "ade/message.h"
#include "platform/mutex.h"
#include "transport/iconnection_point.h"
#include "transport/ipipe.h"
#include "transport/iservice.h"

namespace ADE {

// The handler's poll period and poll counts. Everything but the tests uses
// the defaults.
struct MessageHandlerTimings {
  // The worker loop, the connection wait and the reply wait all poll at this
  // period.
  std::chrono::milliseconds poll_period{50};
  int local_connect_polls = 5;
  int remote_connect_polls = 30;
  int reply_polls = 600;
};

class MessageHandler : public Transport::IHandler, public Transport::IConnectionHandler {
 public:
  explicit MessageHandler(const MessageHandlerTimings& timings = MessageHandlerTimings());
  // Stops the handler if its owner has not (a derived handler must call Stop
  // in its own destructor: the hooks are gone by the time this one runs) and
  // frees any message still queued.
  ~MessageHandler() override;

  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;

  // Gets a client from `service` and starts the worker. An empty remote host
  // means no remote endpoint: the local one is the only one tried. False,
  // with the handler as it was, for a null service, a handler already
  // started, no client from the service, or a worker that cannot be started.
  bool Start(Transport::IService* service, const std::string& remote_host, int remote_port,
             const std::string& local_host, int local_port);
  // Refuses further requests, frees the queued ones, abandons the request
  // under way without a hook, waits for the worker, then stops and destroys
  // the client. Any state; a second call changes nothing. The handler may be
  // started again afterwards.
  void Stop();
  // Takes `request`, complete and serialized (its buffer is sent as it is),
  // into the queue. False when the handler is not started or `request` is
  // null; the caller then keeps the request.
  bool PostRequest(Message* request);

  // Transport::IHandler: every delivered frame is parsed and queued as one
  // message, even when the parse leaves it empty. A frame whose bytes equal
  // the request under way (an echo) is queued empty, as one that does not
  // parse. Receiving thread.
  void OnMessage(const void* data, int length) override;
  // Transport::IConnectionHandler. The connection counts as open once the
  // pipe is stored; a lost connection clears it.
  void OnConnected(Transport::IPipe* pipe) override;
  void OnDisconnected(Transport::IPipe* pipe) override;
  // A failed connection shows as the end of the worker's connection wait.
  void OnConnectFailed() override {}

  // For tests: the current transport client (null while stopped) and the
  // number of requests waiting in the queue.
  Transport::IClient* ClientForTesting();
  std::size_t QueuedRequestCountForTesting();
  // For tests: while set, Start meets a system that gives no thread, as
  // std::thread's constructor reports it.
  void SetThreadCreationFailsForTesting(bool fails) { thread_creation_fails_ = fails; }

 protected:
  // The reply to the current request: the first message that arrived on its
  // connection, parsed and was not an echo. Not called once Stop has begun.
  virtual void HandleReply(Message* message) = 0;
  // The current request got no reply from either endpoint (or a step of it
  // threw).
  virtual void HandleFailure(Message* request) = 0;
  // Called with the request before the first connection is opened; the
  // result is not used.
  virtual bool PrepareRequest(Message* request) = 0;

  // True once Stop has begun (or before Start): a hook with long work looks
  // at it and returns early, since Stop waits for it.
  bool StopRequested() const { return !running_; }

  // Work of the derived handler that is not a request: while wanted, the
  // worker calls OnIdle once per poll, before it looks at the queue, and
  // does not sleep on an empty queue. Any thread may call WantIdle, but not
  // with a lock held that OnIdle or PostRequest takes. OnIdle clears the
  // wish first (WantIdle(false)) and wishes again for what is left, so that
  // a wish made meanwhile is never lost.
  void WantIdle(bool wanted);
  virtual void OnIdle() {}

  enum class PostResult { kPosted, kAlreadyQueued, kRefused };
  // PostRequest for requests that one text identifies (the file handler's
  // content name): when a queued request already carries `key`, nothing is
  // queued and the caller keeps `request` (kAlreadyQueued). The look and the
  // post are one step under the queue's lock, and the look is a lookup, not
  // a walk of the queue. A request that the worker has taken is no longer
  // queued. kRefused as PostRequest's false.
  PostResult PostRequestUnlessQueued(Message* request, const std::string& key);

 private:
  enum class Outcome { kReply, kAbandon, kFailed };
  struct Queued {
    Message* request;
    std::string key;  // empty: none
  };

  void WorkerLoop();
  void Step();
  // The attempts on both endpoints; false when both failed.
  bool Serve(Message* request);
  Outcome Attempt(Message* request, const std::string& host, int port, int connect_polls);
  Outcome Exchange(Message* request, int connect_polls, std::unique_ptr<Message>* reply);
  Outcome WaitForReply(std::unique_ptr<Message>* reply);
  // True when the bytes are those of the request under way.
  bool IsEchoOfRequest(const void* data, int length);
  void SetCurrentRequest(const std::string* bytes);
  // Sends on the current pipe under a pin; -1 when there is none any more.
  int Send(const std::string& bytes);
  // The current pipe, pinned by the calling thread until ReleasePin; null
  // (and nothing pinned) when the connection is gone.
  Transport::IPipe* PinPipe();
  void ReleasePin();
  void ReportFailure(Message* request);
  void EndConnection();
  void Pause() const;
  // The worker's pause between two looks at the queue; see the definition.
  void PauseBetweenRequests();

  std::unique_ptr<Message> TakeRequest();
  std::unique_ptr<Message> TakeIncoming();
  void DropQueued();
  void DropIncoming();

  const MessageHandlerTimings timings_;

  // Serializes Start and Stop. The worker never takes it.
  platform::Mutex control_lock_;
  // Written by Start before the worker starts and by Stop after it has ended,
  // so the worker reads them without a lock.
  Transport::IService* service_ = nullptr;
  Transport::IClient* client_ = nullptr;
  std::string remote_host_;
  int remote_port_ = 0;
  std::string local_host_;
  int local_port_ = 0;
  std::thread worker_;
  std::atomic<bool> thread_creation_fails_{false};

  // The worker reads these once per poll without a lock.
  std::atomic<Transport::IPipe*> pipe_{nullptr};  // written under incoming_lock_
  std::atomic<bool> running_{false};
  std::atomic<bool> idle_wanted_{false};
  std::atomic<std::size_t> incoming_count_{0};  // written under incoming_lock_

  platform::Mutex outgoing_lock_;
  bool started_ GUARDED_BY(outgoing_lock_) = false;
  std::deque<Queued> outgoing_ GUARDED_BY(outgoing_lock_);
  // How many queued requests carry each key.
  std::unordered_map<std::string, int> queued_keys_ GUARDED_BY(outgoing_lock_);
  // Signalled under outgoing_lock_ when a request is queued and when Stop
  // begins.
  platform::CondVar outgoing_changed_;

  platform::Mutex incoming_lock_;
  std::deque<Message*> incoming_ GUARDED_BY(incoming_lock_);
  // The serialized request under way (the worker's, alive while set), or
  // null: a frame equal to it is an echo, not a reply.
  const std::string* current_request_ GUARDED_BY(incoming_lock_) = nullptr;
  // The pin on pipe_ (see THREADS.md): the worker while it sends on the pipe
  // without the lock, else no thread. OnDisconnected from another thread waits
  // until the pin is released before the pipe may go.
  std::thread::id pin_holder_ GUARDED_BY(incoming_lock_);
  platform::CondVar pin_released_;
};

}  // namespace ADE

#endif  // QUIBEX_ADE_MESSAGE_HANDLER_H_
