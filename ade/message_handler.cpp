#include "ade/message_handler.h"

#include <climits>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace ADE {

MessageHandler::MessageHandler(const MessageHandlerTimings& timings) : timings_(timings) {}

MessageHandler::~MessageHandler() {
  // A std::thread still joinable here would end the process; a stopped
  // handler makes this a no-op apart from freeing what is queued.
  Stop();
}

bool MessageHandler::Start(Transport::IService* service, const std::string& remote_host,
                           int remote_port, const std::string& local_host, int local_port) {
  platform::MutexLock control(&control_lock_);
  if (service == nullptr || worker_.joinable()) return false;
  try {
    std::string remote = remote_host;
    std::string local = local_host;
    Transport::IClient* client = service->CreateClient();
    if (client == nullptr) return false;
    remote_host_ = std::move(remote);
    remote_port_ = remote_port;
    local_host_ = std::move(local);
    local_port_ = local_port;
    service_ = service;
    client_ = client;
  } catch (...) {
    return false;
  }
  client_->SetHandler(this);
  {
    platform::MutexLock lock(&outgoing_lock_);
    started_ = true;
  }
  running_ = true;
  try {
    if (thread_creation_fails_) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    worker_ = std::thread(&MessageHandler::WorkerLoop, this);
  } catch (...) {
    // Without a worker nobody would serve the queue: undo everything.
    running_ = false;
    {
      platform::MutexLock lock(&outgoing_lock_);
      started_ = false;
    }
    client_->Stop();
    service_->DestroyClient(client_);
    client_ = nullptr;
    service_ = nullptr;
    return false;
  }
  return true;
}

void MessageHandler::Stop() {
  platform::MutexLock control(&control_lock_);
  {
    platform::MutexLock lock(&outgoing_lock_);
    started_ = false;
  }
  DropQueued();
  DropIncoming();
  running_ = false;
  {
    platform::MutexLock lock(&outgoing_lock_);
    outgoing_changed_.SignalAll();
  }
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread();
  if (client_ != nullptr) {
    client_->Stop();
    if (service_ != nullptr) service_->DestroyClient(client_);
  }
  service_ = nullptr;
  client_ = nullptr;
  {
    platform::MutexLock lock(&incoming_lock_);
    pipe_ = nullptr;
  }
  // A delivery that raced the client's Stop may have queued one more.
  DropIncoming();
}

bool MessageHandler::PostRequest(Message* request) {
  return PostRequestUnlessQueued(request, std::string()) == PostResult::kPosted;
}

MessageHandler::PostResult MessageHandler::PostRequestUnlessQueued(Message* request,
                                                                   const std::string& key) {
  if (request == nullptr) return PostResult::kRefused;
  platform::MutexLock lock(&outgoing_lock_);
  if (!started_) return PostResult::kRefused;
  try {
    if (!key.empty()) {
      auto found = queued_keys_.find(key);
      if (found != queued_keys_.end()) return PostResult::kAlreadyQueued;
    }
    outgoing_.push_back(Queued{request, key});
    if (!key.empty()) {
      try {
        ++queued_keys_[key];
      } catch (...) {
        outgoing_.pop_back();
        throw;
      }
    }
  } catch (...) {
    return PostResult::kRefused;
  }
  outgoing_changed_.SignalAll();
  return PostResult::kPosted;
}

void MessageHandler::OnMessage(const void* data, int length) {
  // Parsed before the lock is taken, so that the worker's take never waits
  // for a long parse.
  Message* message = new (std::nothrow) Message();
  if (message == nullptr) return;
  try {
    // The cipher has one key and no nonce: a peer that sends back the frame
    // it received hands over a well-formed message, the request itself. It
    // is queued as a frame that did not parse, so it is no reply.
    if (!IsEchoOfRequest(data, length)) message->Parse(data, length);
    platform::MutexLock lock(&incoming_lock_);
    incoming_.push_back(message);
    incoming_count_ = incoming_.size();
  } catch (...) {
    // Without memory the frame is dropped; the reply wait runs out.
    delete message;
  }
}

void MessageHandler::OnConnected(Transport::IPipe* pipe) {
  if (pipe == nullptr) return;
  pipe->SetHandler(this);
  platform::MutexLock lock(&incoming_lock_);
  pipe_ = pipe;
}

void MessageHandler::OnDisconnected(Transport::IPipe* /*pipe*/) {
  platform::MutexLock lock(&incoming_lock_);
  pipe_ = nullptr;
  // The pipe is deleted when this returns, so a pin on it must be released
  // first; a loss found inside the pinned Send comes here on the worker
  // itself, which must not wait for itself.
  const std::thread::id self = std::this_thread::get_id();
  while (pin_holder_ != std::thread::id() && pin_holder_ != self) {
    pin_released_.Wait(&incoming_lock_);
  }
}

bool MessageHandler::IsEchoOfRequest(const void* data, int length) {
  platform::MutexLock lock(&incoming_lock_);
  if (current_request_ == nullptr || data == nullptr || length <= 0) return false;
  const std::string& sent = *current_request_;
  return sent.size() == static_cast<std::size_t>(length) &&
         std::memcmp(sent.data(), data, sent.size()) == 0;
}

void MessageHandler::SetCurrentRequest(const std::string* bytes) {
  platform::MutexLock lock(&incoming_lock_);
  current_request_ = bytes;
}

Transport::IClient* MessageHandler::ClientForTesting() {
  platform::MutexLock control(&control_lock_);
  return client_;
}

std::size_t MessageHandler::QueuedRequestCountForTesting() {
  platform::MutexLock lock(&outgoing_lock_);
  return outgoing_.size();
}

void MessageHandler::WorkerLoop() {
  while (running_) {
    try {
      if (idle_wanted_) OnIdle();
      Step();
    } catch (...) {
      // Nothing leaves the worker thread; Step has freed what it took.
    }
    PauseBetweenRequests();
  }
}

void MessageHandler::Step() {
  if (client_ == nullptr) return;
  std::unique_ptr<Message> request = TakeRequest();
  if (request == nullptr) return;
  DropIncoming();  // late messages of earlier connections
  SetCurrentRequest(&request->buffer);
  bool served = false;
  try {
    served = Serve(request.get());
  } catch (...) {
    // A throwing hook or an allocation failure ends the request as failed.
    EndConnection();
  }
  SetCurrentRequest(nullptr);
  if (!served) ReportFailure(request.get());
}

bool MessageHandler::Serve(Message* request) {
  PrepareRequest(request);
  Outcome outcome = Attempt(request, local_host_, local_port_, timings_.local_connect_polls);
  // An empty host would resolve to the machine's own addresses on Windows,
  // and a failed lookup still costs the whole connection wait.
  if (outcome == Outcome::kFailed && !remote_host_.empty()) {
    outcome = Attempt(request, remote_host_, remote_port_, timings_.remote_connect_polls);
  }
  return outcome != Outcome::kFailed;
}

MessageHandler::Outcome MessageHandler::Attempt(Message* request, const std::string& host, int port,
                                                int connect_polls) {
  if (!client_->Start(host, port)) return Outcome::kFailed;
  std::unique_ptr<Message> reply;
  const Outcome outcome = Exchange(request, connect_polls, &reply);
  if (outcome == Outcome::kReply && running_) HandleReply(reply.get());
  EndConnection();
  return outcome;
}

MessageHandler::Outcome MessageHandler::Exchange(Message* request, int connect_polls,
                                                 std::unique_ptr<Message>* reply) {
  bool open = false;
  for (int poll = 0; poll < connect_polls && !open; ++poll) {
    Pause();
    open = pipe_ != nullptr;
    if (!open && !running_) return Outcome::kAbandon;
  }
  if (!open) return Outcome::kFailed;
  const std::string& bytes = request->buffer;
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Outcome::kFailed;
  // -1 counts as sent: a lost connection then shows in the reply wait.
  if (Send(bytes) == 0) return Outcome::kFailed;
  return WaitForReply(reply);
}

int MessageHandler::Send(const std::string& bytes) {
  Transport::IPipe* pipe = PinPipe();
  if (pipe == nullptr) return -1;  // lost since the connection wait saw it
  // No lock is held across Send: a loss found there is reported on this
  // thread, inside the call, and the pipe may be gone once it returns.
  const int sent = pipe->Send(bytes.data(), static_cast<int>(bytes.size()));
  ReleasePin();
  return sent;
}

Transport::IPipe* MessageHandler::PinPipe() {
  platform::MutexLock lock(&incoming_lock_);
  Transport::IPipe* pipe = pipe_;
  if (pipe != nullptr) pin_holder_ = std::this_thread::get_id();
  return pipe;
}

void MessageHandler::ReleasePin() {
  {
    platform::MutexLock lock(&incoming_lock_);
    pin_holder_ = std::thread::id();
  }
  pin_released_.SignalAll();
}

MessageHandler::Outcome MessageHandler::WaitForReply(std::unique_ptr<Message>* reply) {
  for (int poll = 0; poll < timings_.reply_polls; ++poll) {
    Pause();
    if (!running_) return Outcome::kAbandon;
    // A reply queued before the connection was lost is still the reply.
    if (incoming_count_ > 0) {
      *reply = TakeIncoming();
      if (*reply == nullptr) continue;
      // Bytes that do not parse are not a reply: something else may be
      // listening on the port, and it must not hold every request.
      return (*reply)->kind != 0 ? Outcome::kReply : Outcome::kFailed;
    }
    if (pipe_ == nullptr) return Outcome::kFailed;
  }
  return Outcome::kFailed;
}

void MessageHandler::ReportFailure(Message* request) {
  try {
    HandleFailure(request);
  } catch (...) {
    // Nothing more can be done for this request.
  }
}

void MessageHandler::EndConnection() {
  client_->Stop();
  platform::MutexLock lock(&incoming_lock_);
  pipe_ = nullptr;
}

void MessageHandler::Pause() const { std::this_thread::sleep_for(timings_.poll_period); }

// The worker looks at the queue once per poll period. While the queue is
// empty those looks would find nothing, so the worker sleeps until a request
// is queued (or Stop begins) and then waits for the look at which it would
// have found the request: a request is taken at the same poll as before, and
// an idle handler costs no wake-ups.
void MessageHandler::WantIdle(bool wanted) {
  platform::MutexLock lock(&outgoing_lock_);
  idle_wanted_ = wanted;
  if (wanted) outgoing_changed_.SignalAll();
}

void MessageHandler::PauseBetweenRequests() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  {
    platform::MutexLock lock(&outgoing_lock_);
    while (outgoing_.empty() && running_ && !idle_wanted_) outgoing_changed_.Wait(&outgoing_lock_);
  }
  if (!running_) return;
  const Clock::duration period = timings_.poll_period;
  if (period <= Clock::duration::zero()) return;
  const auto polls = (Clock::now() - start) / period + 1;
  std::this_thread::sleep_until(start + polls * period);
}

std::unique_ptr<Message> MessageHandler::TakeRequest() {
  // Only tried: a busy queue is looked at again at the next step.
  if (!outgoing_lock_.TryLock()) return nullptr;
  std::unique_ptr<Message> request;
  if (!outgoing_.empty()) {
    Queued queued = std::move(outgoing_.front());
    outgoing_.pop_front();
    request.reset(queued.request);
    if (!queued.key.empty()) {
      auto found = queued_keys_.find(queued.key);
      if (found != queued_keys_.end() && --found->second <= 0) queued_keys_.erase(found);
    }
  }
  outgoing_lock_.Unlock();
  return request;
}

std::unique_ptr<Message> MessageHandler::TakeIncoming() {
  platform::MutexLock lock(&incoming_lock_);
  if (incoming_.empty()) return nullptr;
  std::unique_ptr<Message> message(incoming_.front());
  incoming_.pop_front();
  incoming_count_ = incoming_.size();
  return message;
}

void MessageHandler::DropQueued() {
  std::deque<Queued> dropped;
  {
    platform::MutexLock lock(&outgoing_lock_);
    dropped.swap(outgoing_);
    queued_keys_.clear();
  }
  for (Queued& queued : dropped) delete queued.request;
}

void MessageHandler::DropIncoming() {
  std::deque<Message*> dropped;
  {
    platform::MutexLock lock(&incoming_lock_);
    dropped.swap(incoming_);
    incoming_count_ = 0;
  }
  for (Message* message : dropped) delete message;
}

}  // namespace ADE
