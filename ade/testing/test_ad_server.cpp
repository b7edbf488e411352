/*
 * Runs a scripted server for tests: it accepts connections, records requests and answers them as
 * the test has laid down. Each accepted pipe gets a Connection, whose messages go to Received,
 * which picks an answer and queues it as a job with a due time. A separate answering thread takes
 * the jobs in order of due time and sends, closes or does nothing. Two locks divide the state:
 * lock_ covers the script, jobs, requests and their counts, while connections_lock_ covers the
 * table of connections. The code here never takes one directly inside the other.
 */
#include "ade/testing/test_ad_server.h"

#include <atomic>
#include <utility>

namespace ADE {
namespace test {

namespace {

// Closed pipes are probed away quickly, so that long runs end with none.
constexpr std::uint32_t kWatchIntervalMs = 100;
// A closed connection object is used again only after this many later
// closes, long after its pipe (and any delivery to it) is gone.
constexpr std::size_t kReuseDelay = 4;

Answer Make(Answer::Action action, std::string bytes) {
  Answer answer;
  answer.action = action;
  answer.bytes = std::move(bytes);
  return answer;
}

std::string Serialized(const Message& message) {
  std::string bytes;
  message.SerializeTo(bytes);
  return bytes;
}

}  // namespace

Answer ReplyWith(const Message& reply) { return Make(Answer::Action::kSend, Serialized(reply)); }
Answer SendBytes(const std::string& bytes) { return Make(Answer::Action::kSend, bytes); }
// Still sends the serialized form of a default message, unlike StaySilent, which sends nothing.
Answer EmptyReply() { return ReplyWith(Message()); }
Answer StaySilent() { return Make(Answer::Action::kSilent, std::string()); }
Answer CloseConnection() { return Make(Answer::Action::kClose, std::string()); }
Answer ReplyThenClose(const Message& reply) {
  return Make(Answer::Action::kSendThenClose, Serialized(reply));
}
// Wraps any other answer; the delay counts from the moment the request is received, not from when
// the answering thread reaches it.
Answer Delayed(Answer answer, std::chrono::milliseconds delay) {
  answer.delay = delay;
  return answer;
}

// The receiver of one connection's requests.
class TestAdServer::Connection : public Transport::IHandler {
 public:
  explicit Connection(TestAdServer* owner) : owner_(owner) {}
  void OnMessage(const void* data, int length) override { owner_->Received(this, data, length); }

  // Written under connections_lock_; index is also read by the receiving
  // thread, which must not take that lock.
  Transport::IPipe* pipe = nullptr;
  NET::IPipe* network_pipe = nullptr;
  bool live = false;
  std::atomic<int> index{0};

 private:
  TestAdServer* const owner_;
};

// A transport server that lets the test server see the network pipe of
// each connection as it is announced, so that it can close it.
class TestAdServer::RecordingServer : public Transport::Server {
 public:
  explicit RecordingServer(NET::IServer* network) : Transport::Server(network) {}
  // The pipe is noted only for the length of the base call, because OnConnected reads it through
  // opening(); outside that call opening() gives null.
  void OnPipeOpened(NET::IPipe* pipe) override {
    opening_ = pipe;
    Transport::Server::OnPipeOpened(pipe);
    opening_ = nullptr;
  }
  // The network pipe being announced; accepting thread only.
  NET::IPipe* opening() const { return opening_; }

 private:
  NET::IPipe* opening_ = nullptr;
};

// The server is built on the raw network pointer, so network_ has to be declared ahead of server_
// in the class.
TestAdServer::TestAdServer()
    : network_(std::make_unique<NET::Server>(kWatchIntervalMs)),
      server_(std::make_unique<RecordingServer>(network_.get())) {
  server_->SetHandler(this);
}

TestAdServer::~TestAdServer() { Stop(); }

// Must not be called again without Stop between, since assigning to a thread that is still
// joinable ends the process. After a false return the answering thread is still running until Stop
// or the destructor joins it.
bool TestAdServer::Start() {
  {
    platform::MutexLock lock(&lock_);
    // Cleared before the thread starts; a flag left set by an earlier Stop would make NextJob
    // return false at once.
    stopping_ = false;
    jobs_.clear();
  }
  answering_ = std::thread(&TestAdServer::AnswerLoop, this);
  if (!server_->Start("", 0)) return false;
  if (!QuibexTest::WaitUntil([&] { return network_->ListeningPort() != 0; })) return false;
  port_ = network_->ListeningPort();
  return true;
}

// Drops the answers still queued, then joins the answering thread before stopping the server, so
// that Act is not working on a pipe during the shutdown. The answering thread itself must not call
// this, as it would join itself.
void TestAdServer::Stop() {
  {
    platform::MutexLock lock(&lock_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.SignalAll();
  if (answering_.joinable()) answering_.join();
  server_->Stop();
  port_ = 0;
}

// Each scripted answer serves one request, in the order added, and goes before the responder and
// the default answer.
void TestAdServer::Script(const Answer& answer) {
  platform::MutexLock lock(&lock_);
  script_.push_back(answer);
}

void TestAdServer::SetDefaultAnswer(const Answer& answer) {
  platform::MutexLock lock(&lock_);
  default_answer_ = answer;
}

// The responder is called from Received with lock_ held, so it must not call methods here that
// take lock_, and a slow one delays them.
void TestAdServer::SetResponder(std::function<Answer(const Message& request)> responder) {
  platform::MutexLock lock(&lock_);
  responder_ = std::move(responder);
}

void TestAdServer::KeepRequests(bool keep) {
  platform::MutexLock lock(&lock_);
  keep_requests_ = keep;
}

std::vector<ReceivedRequest> TestAdServer::Requests() {
  platform::MutexLock lock(&lock_);
  return requests_;
}

// Counts requests even while KeepRequests is off, so it can exceed the size of Requests().
std::size_t TestAdServer::RequestCount() {
  platform::MutexLock lock(&lock_);
  return request_count_;
}

// Counts finished jobs, including silent ones and those whose connection had already closed.
std::size_t TestAdServer::AnswerCount() {
  platform::MutexLock lock(&lock_);
  return answer_count_;
}

std::size_t TestAdServer::ConnectionCount() {
  platform::RecursiveMutexLock lock(&connections_lock_);
  return connection_count_;
}

std::size_t TestAdServer::LiveConnectionCount() {
  platform::RecursiveMutexLock lock(&connections_lock_);
  return live_.size();
}

bool TestAdServer::WaitForRequests(std::size_t count) {
  return QuibexTest::WaitUntil([&] { return RequestCount() >= count; });
}

bool TestAdServer::WaitForAnswers(std::size_t count) {
  return QuibexTest::WaitUntil([&] { return AnswerCount() >= count; });
}

void TestAdServer::OnConnected(Transport::IPipe* pipe) {
  if (pipe == nullptr) return;
  Connection* connection = nullptr;
  {
    platform::RecursiveMutexLock lock(&connections_lock_);
    // Closed connections sit at the back in the order they closed.
    std::size_t closed = 0;
    Connection* oldest_closed = nullptr;
    for (auto& candidate : connections_) {
      if (candidate->live) continue;
      if (oldest_closed == nullptr) oldest_closed = candidate.get();
      ++closed;
    }
    // With a delay of 4, the fifth closed object makes the oldest available and four stay at rest;
    // with four or fewer a new object is made.
    if (closed > kReuseDelay) connection = oldest_closed;
    if (connection == nullptr) {
      connections_.push_back(std::make_unique<Connection>(this));
      connection = connections_.back().get();
    }
    connection->pipe = pipe;
    connection->network_pipe = server_->opening();
    connection->live = true;
    connection->index = static_cast<int>(++connection_count_);
    live_[pipe] = connection;
  }
  // Set last, so that the first message already finds the connection's index filled in.
  pipe->SetHandler(connection);
}

void TestAdServer::OnDisconnected(Transport::IPipe* pipe) {
  platform::RecursiveMutexLock lock(&connections_lock_);
  auto found = live_.find(pipe);
  if (found == live_.end()) return;
  found->second->live = false;
  // The closed one moves to the back, so that reuse takes the oldest.
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == found->second) {
      // Moving the unique_ptr leaves the Connection at its address, so raw pointers held by queued
      // jobs stay valid.
      std::unique_ptr<Connection> closed = std::move(*it);
      connections_.erase(it);
      connections_.push_back(std::move(closed));
      break;
    }
  }
  live_.erase(found);
}

// Only chooses and queues the answer, leaving the sending to the answering thread.
void TestAdServer::Received(Connection* connection, const void* data, int length) {
  {
    platform::MutexLock lock(&lock_);
    ++request_count_;
    ReceivedRequest request;
    request.message.Parse(data, length);
    Answer answer = default_answer_;
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    } else if (responder_) {
      answer = responder_(request.message);
    }
    if (keep_requests_) {
      request.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
      request.connection = connection->index;
      requests_.push_back(std::move(request));
    }
    // With a delay of 200 ms the job falls due 200 ms after this point; without one it is due at
    // once.
    const auto due = std::chrono::steady_clock::now() + answer.delay;
    jobs_.push_back(Job{connection, std::move(answer), due});
  }
  changed_.SignalAll();
}

void TestAdServer::AnswerLoop() {
  for (;;) {
    Job job{nullptr, Answer(), {}};
    if (!NextJob(&job)) return;
    // Called without lock_, so requests can still be received and queued while a send is in
    // progress.
    Act(job.connection, job.answer);
    {
      platform::MutexLock lock(&lock_);
      // Raised after Act, so WaitForAnswers returns only once the sends it counts have been
      // attempted.
      ++answer_count_;
    }
    changed_.SignalAll();
  }
}

bool TestAdServer::NextJob(Job* job) {
  platform::MutexLock lock(&lock_);
  for (;;) {
    if (stopping_) return false;
    // The job due first; a delayed answer holds up no other.
    auto next = jobs_.begin();
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      // The strict comparison lets the job queued first win when two are due at the same time.
      if (it->due < next->due) next = it;
    }
    if (next == jobs_.end()) {
      changed_.Wait(&lock_);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (next->due <= now) {
      *job = std::move(*next);
      jobs_.erase(next);
      return true;
    }
    // The cast drops fractions, so the extra millisecond avoids waking early: 0.4 ms left would
    // become a wait of 0 and spin, but now waits 1 ms. A new job or Stop ends the wait sooner.
    changed_.WaitFor(&lock_,
                     std::chrono::duration_cast<std::chrono::milliseconds>(next->due - now) +
                         std::chrono::milliseconds(1));
  }
}

// Holds connections_lock_ throughout, so the pipe cannot be retired by another thread midway. The
// lock is recursive because a loss noticed during Send or the close can re-enter OnDisconnected on
// this same thread.
void TestAdServer::Act(Connection* connection, const Answer& answer) {
  platform::RecursiveMutexLock lock(&connections_lock_);
  if (!connection->live) return;
  Transport::IPipe* pipe = connection->pipe;
  const bool send =
      answer.action == Answer::Action::kSend || answer.action == Answer::Action::kSendThenClose;
  const bool close =
      answer.action == Answer::Action::kClose || answer.action == Answer::Action::kSendThenClose;
  if (send) pipe->Send(answer.bytes.data(), static_cast<int>(answer.bytes.size()));
  // A lost connection found by Send has been given up already.
  if (close && connection->live && connection->pipe == pipe) {
    // Closes by reporting the network pipe as lost, which is why each Connection keeps that pipe
    // beside its transport pipe.
    network_->OnPipeLost(connection->network_pipe);
  }
}

}  // namespace test
}  // namespace ADE
