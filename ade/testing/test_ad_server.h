// A scripted ad server for the engine's tests, on the real transport server
// over loopback. Each request it receives takes the next answer of its
// script (or the default answer once the script is used up): reply with a
// message or with any bytes, stay silent, close the connection, or reply and
// close at once, each optionally after a delay. It records every request, the
// connection it came on, and how many connections it accepted.
//
// Thread safety: every operation may be called from any thread; the answers
// are given on a thread of the server's own, never on the receiving thread,
// in the order they fall due (a delayed answer holds up no other).
//
// Ownership: owns its network and transport servers and its answering
// thread; the destructor stops everything. The socket library and the pass
// phrase are the test's to set up.
#ifndef QUIBEX_ADE_TESTING_TEST_AD_SERVER_H_
#define QUIBEX_ADE_TESTING_TEST_AD_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ade/message.h"
#include "net/server.h"
#include "platform/mutex.h"
#include "tests/support/wait.h"
#include "transport/iconnection_point.h"
#include "transport/server.h"

namespace ADE {
namespace test {

// What the server does with one request.
struct Answer {
  enum class Action { kSend, kSilent, kClose, kSendThenClose };
  Action action = Action::kSilent;
  std::string bytes;                   // the message body of kSend and kSendThenClose
  std::chrono::milliseconds delay{0};  // waited before acting
};

// The serialized `reply`.
Answer ReplyWith(const Message& reply);
// `bytes` as they are, for garbage that does not parse.
Answer SendBytes(const std::string& bytes);
// A message that parses as empty (kind 0, no protocol version).
Answer EmptyReply();
Answer StaySilent();
Answer CloseConnection();
// The serialized `reply`, then at once a close.
Answer ReplyThenClose(const Message& reply);
// `answer`, given only after `delay`.
Answer Delayed(Answer answer, std::chrono::milliseconds delay);

// One request as the server received it.
struct ReceivedRequest {
  Message message;  // parsed; empty when the bytes did not parse
  std::string bytes;
  int connection = 0;  // 1 for the first connection accepted, and so on
};

class TestAdServer : public Transport::IConnectionHandler {
 public:
  TestAdServer();
  ~TestAdServer() override;

  TestAdServer(const TestAdServer&) = delete;
  TestAdServer& operator=(const TestAdServer&) = delete;

  // Listens on an ephemeral port. False when the port is not bound within
  // kPatience.
  bool Start();
  // Stops answering and listening; connections are closed.
  void Stop();
  // The port listened on, 0 before Start.
  int port() const { return port_; }

  // Appends to the script: each request takes the next answer.
  void Script(const Answer& answer);
  // Given once the script is used up; StaySilent() at first.
  void SetDefaultAnswer(const Answer& answer);
  // Once the script is used up, asks `responder` (in place of the default
  // answer) for the answer to each request. Called on the receiving thread
  // with the server's lock held: it must not call the server.
  void SetResponder(std::function<Answer(const Message& request)> responder);
  // False: requests are only counted (for long runs that watch the heap).
  void KeepRequests(bool keep);

  std::vector<ReceivedRequest> Requests();
  std::size_t RequestCount();
  // Answers acted on so far (a silent answer counts once taken).
  std::size_t AnswerCount();
  std::size_t ConnectionCount();
  std::size_t LiveConnectionCount();
  // Bounded by kPatience.
  bool WaitForRequests(std::size_t count);
  bool WaitForAnswers(std::size_t count);

  // Transport::IConnectionHandler, on the network server's threads.
  void OnConnected(Transport::IPipe* pipe) override;
  void OnDisconnected(Transport::IPipe* pipe) override;
  void OnConnectFailed() override {}

 private:
  class Connection;
  class RecordingServer;
  struct Job {
    Connection* connection;
    Answer answer;
    std::chrono::steady_clock::time_point due;
  };

  void Received(Connection* connection, const void* data, int length);
  void AnswerLoop();
  // Waits until a job is due and takes it; false once stopping.
  bool NextJob(Job* job);
  void Act(Connection* connection, const Answer& answer);

  std::unique_ptr<NET::Server> network_;
  std::unique_ptr<RecordingServer> server_;
  int port_ = 0;
  std::thread answering_;

  platform::Mutex lock_;
  platform::CondVar changed_;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::deque<Answer> script_ GUARDED_BY(lock_);
  Answer default_answer_ GUARDED_BY(lock_);
  std::function<Answer(const Message&)> responder_ GUARDED_BY(lock_);
  bool keep_requests_ GUARDED_BY(lock_) = true;
  std::vector<ReceivedRequest> requests_ GUARDED_BY(lock_);
  std::size_t request_count_ GUARDED_BY(lock_) = 0;
  std::size_t answer_count_ GUARDED_BY(lock_) = 0;
  std::deque<Job> jobs_ GUARDED_BY(lock_);

  // Held while an answer goes out, so that a connection is not given up
  // under the answering thread. Recursive: a loss found by the answer's Send
  // or close comes back as OnDisconnected on the same thread.
  platform::RecursiveMutex connections_lock_;
  std::size_t connection_count_ GUARDED_BY(connections_lock_) = 0;
  std::unordered_map<Transport::IPipe*, Connection*> live_ GUARDED_BY(connections_lock_);
  // Every connection object made; a closed one is used again for a later
  // connection, so that long runs do not grow the heap.
  std::vector<std::unique_ptr<Connection>> connections_ GUARDED_BY(connections_lock_);
};

}  // namespace test
}  // namespace ADE

#endif  // QUIBEX_ADE_TESTING_TEST_AD_SERVER_H_
