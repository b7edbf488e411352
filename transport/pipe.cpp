#include "transport/pipe.h"

#include <algorithm>
#include <memory>
#include <new>

#include "cipher/passphrase_cipher.h"

namespace Transport {
namespace {

// Room for one frame's bytes for the cipher to write into: on the stack for
// the short frames that most messages make, from the heap for longer ones.
class FrameBuffer {
 public:
  explicit FrameBuffer(int length)
      : heap_(length > kOnStack ? new (std::nothrow) unsigned char[length] : nullptr),
        data_(length > kOnStack ? heap_.get() : on_stack_) {}
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Null when the heap had no room.
  unsigned char* data() const { return data_; }

 private:
  static constexpr int kOnStack = 2048;
  unsigned char on_stack_[kOnStack];
  std::unique_ptr<unsigned char[]> heap_;
  unsigned char* data_;
};

}  // namespace

Pipe::Pipe(NET::IPipe* network_pipe) : network_pipe_(network_pipe) {
  if (network_pipe != nullptr) network_pipe->Subscribe(this);
}

Pipe::~Pipe() {
  NET::IPipe* network_pipe;
  {
    platform::MutexLock lock(&mutex_);
    while (PinnedByOthers()) unpinned_.Wait(&mutex_);
    // What is left are this thread's own Sends, further up its stack (a
    // loss they found): they must not touch the pipe.
    for (Pin* pin : pins_) pin->gone = true;
    pins_.clear();
    network_pipe = network_pipe_;
    network_pipe_ = nullptr;
  }
  if (network_pipe != nullptr) network_pipe->Unsubscribe(this);
}

void Pipe::SetHandler(IHandler* handler) { handler_.store(handler); }

int Pipe::Send(const void* data, int length) {
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  Pin pin{std::this_thread::get_id(), false};
  NET::IPipe* network_pipe;
  {
    platform::MutexLock lock(&mutex_);
    network_pipe = network_pipe_;
    if (network_pipe == nullptr) return -1;
    pins_.push_back(&pin);
  }
  int result = -1;
  FrameBuffer body(length);
  // The network pipe may report the connection lost from inside its Send,
  // and this pipe may be deleted there on this thread: then `pin` says so.
  if (body.data() != nullptr && EncryptInto(data, length, body.data())) {
    result = network_pipe->Send(body.data(), length);
  }
  if (!pin.gone) {
    platform::MutexLock lock(&mutex_);
    pins_.erase(std::find(pins_.begin(), pins_.end(), &pin));
    unpinned_.SignalAll();
  }
  return result;
}

unsigned Pipe::GetPeerAddress() {
  NET::IPipe* pipe = network_pipe();
  return pipe == nullptr ? 0 : pipe->GetPeerAddress();
}

bool Pipe::OnReceive(const void* data, int length) {
  if (length < 0 || (length > 0 && data == nullptr)) return false;
  FrameBuffer message(length);
  if (message.data() == nullptr || !DecryptInto(data, length, message.data())) return false;
  IHandler* handler = handler_.load();
  // A handler that sends from here may see the connection lost and have
  // this pipe deleted: nothing of `this` is touched after the call.
  if (handler != nullptr) handler->OnMessage(message.data(), length);
  return true;
}

bool Pipe::Wraps(const NET::IPipe* network_pipe) const {
  return network_pipe != nullptr && this->network_pipe() == network_pipe;
}

bool Pipe::IsAttached() const { return network_pipe() != nullptr; }

void Pipe::Detach() {
  platform::MutexLock lock(&mutex_);
  network_pipe_ = nullptr;
}

NET::IPipe* Pipe::network_pipe() const {
  platform::MutexLock lock(&mutex_);
  return network_pipe_;
}

bool Pipe::PinnedByOthers() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(pins_.begin(), pins_.end(),
                     [self](const Pin* pin) { return pin->thread != self; });
}

}  // namespace Transport
