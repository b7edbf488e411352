#include "net/pipe.h"

#include <memory>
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

std::uint32_t GetLittleEndian32(const unsigned char* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

Pipe::Pipe(platform::Socket socket, IConnectionKeeper* keeper) : keeper_(keeper), socket_(socket) {}

Pipe::~Pipe() {
  Close();
  std::thread leftover;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    leftover = std::move(thread_);
  }
  // Only a thread that closed its own pipe is left here; it has nothing
  // more to do than return from the subscriber and see the run flag clear.
  if (leftover.joinable()) leftover.join();
}

bool Pipe::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_) return true;
  // A closed pipe has given its socket up and is not started again.
  if (socket_ == platform::kInvalidSocket || thread_.joinable()) return false;
  run_ = true;
  close_time_ = 0;
  try {
    thread_ = std::thread(&Pipe::ReceiveLoop, this, socket_);
  } catch (const std::system_error&) {
    run_ = false;
    return false;
  }
  open_ = true;
  return true;
}

bool Pipe::Close() {
  std::thread receiver;
  platform::Socket s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return true;
    std::uint32_t now = platform::TickCount();
    close_time_ = now != 0 ? now : 1;  // 0 means "not closed"
    run_ = false;
    open_ = false;
    s = socket_;
    if (thread_.get_id() != std::this_thread::get_id()) receiver = std::move(thread_);
  }
  // The receiving thread is normally blocked in a receive and would not see
  // the run flag: wake it, and any send blocked on a stalled peer, now
  // rather than after a wait that could only expire.
  platform::SocketInterrupt(s);
  if (receiver.joinable()) receiver.join();
  std::unique_lock<std::mutex> lock(mutex_);
  // No new send can begin (open_ is clear); the socket number is released
  // only after the last one has left it, so no send reaches a socket that
  // reuses the number.
  senders_done_.wait(lock, [this] { return senders_ == 0; });
  socket_ = platform::kInvalidSocket;
  lock.unlock();
  platform::SocketShutdown(s, platform::kShutdownReceive);
  platform::SocketClose(s);
  return true;
}

unsigned Pipe::TimeSinceClose(unsigned now) {
  std::uint32_t closed_at = close_time_;
  if (closed_at == 0 || now < closed_at) return 0;
  return now - closed_at;
}

int Pipe::Send(const void* data, int length) {
  if (length < 0 || static_cast<std::uint32_t>(length) > kMaxFrameLength) return -1;
  if (length > 0 && data == nullptr) return -1;
  IConnectionKeeper* const keeper = keeper_;
  platform::Socket s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -1;
    ++senders_;
    s = socket_;
  }
  unsigned char header[4];
  PutLittleEndian32(static_cast<std::uint32_t>(length), header);
  int error = 0;
  int result = -1;
  int sent = platform::SocketSend(s, header, 4, &error);
  if (sent == 4) {
    result = length == 0 ? 0 : platform::SocketSend(s, data, length, &error);
  } else if (sent >= 0) {
    error = 0;  // a short write of the length is a failure, not a lost connection
  }
  bool lost = EndSend(result, error);
  // The keeper may close and delete this pipe: nothing of it is touched
  // after this call.
  if (lost && keeper != nullptr) keeper->OnPipeLost(this);
  return result;
}

bool Pipe::EndSend(int result, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--senders_ == 0) senders_done_.notify_all();
  // A send that failed because Close shut the socket down under it is not a
  // lost connection: the keeper is closing the pipe already.
  return result < 0 && open_ && IsConnectionLoss(error);
}

unsigned Pipe::GetPeerAddress() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ == platform::kInvalidSocket) return 0;
  std::uint32_t address = 0;
  if (!platform::SocketPeerAddress(socket_, &address)) return 0;
  return address;
}

bool Pipe::OnReceivingThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.get_id() == std::this_thread::get_id();
}

void Pipe::ReceiveLoop(platform::Socket s) {
  receiving_ = true;
  try {
    ReceiveFrames(s);
  } catch (...) {
    // A subscriber that throws ends this thread, not the host process.
  }
  receiving_ = false;
}

void Pipe::ReceiveFrames(platform::Socket s) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kInitialReceiveBuffer]);
  if (!buffer) return;
  std::uint32_t capacity = kInitialReceiveBuffer;
  for (;;) {
    unsigned char header[4];
    if (!ReadExactly(s, reinterpret_cast<char*>(header), 4)) return;
    std::uint32_t length = GetLittleEndian32(header);
    if (length == 0) continue;  // the peer's keep-alive probe
    if (length > kMaxFrameLength) {
      // Nothing can be read past this frame without taking it: give the
      // connection up. The next send then reports it lost.
      platform::SocketShutdown(s, platform::kShutdownBoth);
      return;
    }
    if (length > capacity) {
      buffer.reset();  // the old contents are not kept
      buffer.reset(new (std::nothrow) char[length]);
      if (!buffer) {
        platform::SocketShutdown(s, platform::kShutdownBoth);
        return;
      }
      capacity = length;
    }
    if (!ReadExactly(s, buffer.get(), length)) return;
    const char* body = buffer.get();
    const int body_length = static_cast<int>(length);
    DeliveryPass([body, body_length](IPipeSubscriber* subscriber) {
      subscriber->OnReceive(body, body_length);
    });
  }
}

bool Pipe::ReadExactly(platform::Socket s, char* into, std::uint32_t length) {
  std::uint32_t got = 0;
  while (got < length) {
    if (!run_) return false;
    int error = 0;
    int n = platform::SocketRecv(s, into + got, static_cast<int>(length - got), &error);
    // n == 0: the peer closed its side (or Close shut the socket down). Every
    // further receive would return 0 at once, so end as after an error.
    if (n <= 0) return false;
    got += static_cast<std::uint32_t>(n);
  }
  return true;
}

}  // namespace NET
