#include "net/pipe.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/clock.h"

namespace NET {
namespace {

bool IsConnectionLoss(int error) {
  return error == platform::kErrConnectionAborted || error == platform::kErrConnectionReset ||
         error == platform::kErrTimedOut;
}

void PutLittleEndian32(std::uint32_t value, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

Pipe::Pin::Pin(Pipe* pipe) : pipe_(pipe), thread_(std::this_thread::get_id()) {
  pipe_->AddPin(this);
}

Pipe::Pin::~Pin() {
  if (!gone_) pipe_->RemovePin(this);
}

Pipe::Pipe(platform::Socket socket, IConnectionKeeper* keeper, std::uint32_t max_frame_length,
           WorkerThreads* threads)
    : keeper_(keeper), threads_(threads), reader_(max_frame_length), socket_(socket) {}

Pipe::~Pipe() {
  Close();
  WorkerThreads::Thread leftover;
  {
    platform::MutexLock lock(&mutex_);
    while (PinnedByOthers()) changed_.Wait(&mutex_);
    // What is left are this thread's own pins, further up its stack (a
    // loss report that reached the keeper): they must not touch the pipe.
    for (Pin* pin : pins_) pin->gone_ = true;
    pins_.clear();
    leftover = std::move(thread_);
  }
  // Only a thread that closed its own pipe is left here; it has nothing
  // more to do than return and see the run flag clear.
  if (leftover.joinable()) leftover.join();
}

bool Pipe::Start() {
  platform::MutexLock lock(&mutex_);
  if (open_) return true;
  // A closed pipe has given its socket up and is not started again.
  if (socket_ == platform::kInvalidSocket || thread_.joinable()) return false;
  run_ = true;
  close_time_ = 0;
  try {
    const platform::Socket s = socket_;
    std::function<void()> loop = [this, s] { ReceiveLoop(s); };
    thread_ = threads_ != nullptr ? threads_->Start(std::move(loop))
                                  : WorkerThreads::Thread::Dedicated(std::move(loop));
  } catch (const std::system_error&) {
    run_ = false;
    return false;
  }
  open_ = true;
  return true;
}

void Pipe::Announced() {
  platform::MutexLock lock(&mutex_);
  announced_ = true;
  changed_.SignalAll();
}

bool Pipe::Close() {
  WorkerThreads::Thread receiver;
  platform::Socket s;
  {
    platform::MutexLock lock(&mutex_);
    if (!open_) return true;
    std::uint32_t now = platform::TickCount();
    close_time_ = now != 0 ? now : 1;  // 0 means "not closed"
    run_ = false;
    open_ = false;
    s = socket_;
    if (thread_.get_id() != std::this_thread::get_id()) receiver = std::move(thread_);
    changed_.SignalAll();  // a receiving thread waiting for its announcement
  }
  // The receiving thread is normally blocked in a receive and would not see
  // the run flag: wake it, and any send blocked on a stalled peer, now
  // rather than after a wait that could only expire.
  platform::SocketInterrupt(s);
  if (receiver.joinable()) receiver.join();
  {
    platform::MutexLock lock(&mutex_);
    // No new send can begin (open_ is clear); the socket number is released
    // only after the last one has left it, so no send reaches a socket that
    // reuses the number.
    while (senders_ != 0) changed_.Wait(&mutex_);
    socket_ = platform::kInvalidSocket;
  }
  platform::SocketShutdown(s, platform::kShutdownReceive);
  platform::SocketClose(s);
  return true;
}

unsigned Pipe::TimeSinceClose(unsigned now) {
  std::uint32_t closed_at = close_time_;
  if (closed_at == 0 || now < closed_at) return 0;
  return now - closed_at;
}

int Pipe::Send(const void* data, int length) { return SendFrame(data, length, true); }

int Pipe::SendProbe() { return SendFrame(nullptr, 0, false); }

int Pipe::SendFrame(const void* data, int length, bool whole) {
  if (length < 0 || static_cast<std::uint32_t>(length) > kMaxFrameLength) return -1;
  if (length > 0 && data == nullptr) return -1;
  // Held to the end of the call, the loss report included, so that no other
  // thread frees the pipe under it.
  Pin pin(this);
  platform::Socket s;
  {
    platform::MutexLock lock(&mutex_);
    if (!open_) return -1;
    ++senders_;
    s = socket_;
  }
  unsigned char header[4];
  PutLittleEndian32(static_cast<std::uint32_t>(length), header);
  int error = 0;
  int result = -1;
  // One gather send: a length sent on its own would leave the body waiting
  // for the peer's delayed acknowledgement on a socket that keeps Nagle's
  // algorithm.
  int sent;
  if (whole) {
    send_mutex_.Lock();
    sent = platform::SocketSendGather(s, header, 4, data, length, &error);
    send_mutex_.Unlock();
  } else if (send_mutex_.TryLock()) {
    sent = platform::SocketSendGather(s, header, 4, data, length, &error);
    send_mutex_.Unlock();
  } else {
    sent = 4;  // skipped: the frame on its way shows the connection lives
  }
  if (sent >= 4) {
    result = sent - 4;
  } else if (sent >= 0) {
    error = 0;  // a short write of the length is a failure, not a lost connection
  }
  if (EndSend(result, error)) ReportLost();
  return result;
}

bool Pipe::EndSend(int result, int error) {
  platform::MutexLock lock(&mutex_);
  if (--senders_ == 0) changed_.SignalAll();
  // A send that failed because Close shut the socket down under it is not a
  // lost connection: the keeper is closing the pipe already.
  return result < 0 && open_ && IsConnectionLoss(error);
}

void Pipe::ReportLost() {
  if (lost_.exchange(true)) return;
  if (keeper_ != nullptr) keeper_->OnPipeLost(this);
}

unsigned Pipe::GetPeerAddress() {
  platform::MutexLock lock(&mutex_);
  if (socket_ == platform::kInvalidSocket) return 0;
  std::uint32_t address = 0;
  if (!platform::SocketPeerAddress(socket_, &address)) return 0;
  return address;
}

bool Pipe::OnReceivingThread() const {
  platform::MutexLock lock(&mutex_);
  return thread_.get_id() == std::this_thread::get_id();
}

void Pipe::AddPin(Pin* pin) {
  platform::MutexLock lock(&mutex_);
  pins_.push_back(pin);
}

void Pipe::RemovePin(Pin* pin) {
  platform::MutexLock lock(&mutex_);
  pins_.erase(std::find(pins_.begin(), pins_.end(), pin));
  // Signalled under the lock: a destructor waiting for it frees the pipe as
  // soon as it holds the lock again.
  changed_.SignalAll();
}

bool Pipe::PinnedByOthers() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(pins_.begin(), pins_.end(),
                     [self](const Pin* pin) { return pin->thread_ != self; });
}

void Pipe::ReceiveLoop(platform::Socket s) {
  receiving_ = true;
  End end = End::kStopped;
  if (WaitForAnnouncement()) {
    try {
      end = ReceiveFrames(s);
    } catch (...) {
      // A subscriber that throws ends this thread, not the host process; the
      // connection cannot be read any further.
      end = End::kLost;
    }
  }
  if (end == End::kLost && run_) {
    // The connection is over: a send blocked on it fails now instead of
    // holding up whoever waits for that sender. Every frame received before
    // has been delivered. The keeper may close the pipe here (not join this
    // thread) and leave its deletion to another.
    platform::SocketInterrupt(s);
    ReportLost();
  }
  receiving_ = false;
}

bool Pipe::WaitForAnnouncement() {
  platform::MutexLock lock(&mutex_);
  while (!announced_ && run_) changed_.Wait(&mutex_);
  return run_;
}

Pipe::End Pipe::ReceiveFrames(platform::Socket s) {
  const Read end = reader_.Run(
      [this, s](char* into, std::uint32_t length) { return ReadExactly(s, into, length); },
      [this](const char* body, int length) {
        DeliveryPass(
            [body, length](IPipeSubscriber* subscriber) { subscriber->OnReceive(body, length); });
      });
  return end == Read::kLost ? End::kLost : End::kStopped;
}

Pipe::Read Pipe::ReadExactly(platform::Socket s, char* into, std::uint32_t length) {
  std::uint32_t got = 0;
  while (got < length) {
    if (!run_) return Read::kStopped;
    int error = 0;
    int n = platform::SocketRecv(s, into + got, static_cast<int>(length - got), &error);
    // n == 0: the peer closed its side (or Close shut the socket down). Every
    // further receive would return 0 at once, so the connection is over.
    if (n <= 0) return run_ ? Read::kLost : Read::kStopped;
    got += static_cast<std::uint32_t>(n);
  }
  return Read::kDone;
}

}  // namespace NET
