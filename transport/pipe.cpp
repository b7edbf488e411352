#include "transport/pipe.h"

#include "transport/passphrase_cipher.h"

namespace Transport {

Pipe::Pipe(NET::IPipe* network_pipe) : network_pipe_(network_pipe) {
  if (network_pipe != nullptr) network_pipe->Subscribe(this);
}

Pipe::~Pipe() {
  NET::IPipe* network_pipe = network_pipe_.exchange(nullptr);
  if (network_pipe != nullptr) network_pipe->Unsubscribe(this);
}

void Pipe::SetHandler(IHandler* handler) { handler_.store(handler); }

int Pipe::Send(const void* data, int length) {
  NET::IPipe* network_pipe = network_pipe_.load();
  if (network_pipe == nullptr || length < 0 || (length > 0 && data == nullptr)) return -1;
  CipherBuffer body = EncryptBuffer(data, length);
  if (body == nullptr) return -1;
  // The network pipe may report the connection lost from inside its Send and
  // so have this pipe deleted: nothing of `this` is touched after the call.
  return network_pipe->Send(body.get(), length);
}

unsigned Pipe::GetPeerAddress() {
  NET::IPipe* network_pipe = network_pipe_.load();
  return network_pipe == nullptr ? 0 : network_pipe->GetPeerAddress();
}

bool Pipe::OnReceive(const void* data, int length) {
  if (length < 0 || (length > 0 && data == nullptr)) return false;
  CipherBuffer message = DecryptBuffer(data, length);
  if (message == nullptr) return false;
  IHandler* handler = handler_.load();
  // A handler that sends from here may see the connection lost and have
  // this pipe deleted: nothing of `this` is touched after the call.
  if (handler != nullptr) handler->OnMessage(message.get(), length);
  return true;
}

bool Pipe::Wraps(const NET::IPipe* network_pipe) const {
  return network_pipe != nullptr && network_pipe_.load() == network_pipe;
}

void Pipe::Detach() { network_pipe_.store(nullptr); }

}  // namespace Transport
