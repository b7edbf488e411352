#include "transport/client.h"

namespace Transport {

Client::Client(NET::IClient* network_client)
    : ConnectionPoint(network_client), network_client_(network_client) {}

bool Client::Start(const std::string& host, int port) {
  if (!HasHandler()) return false;
  // The network client keeps only a running connection to the same target;
  // otherwise it drops what it has without a word, so drop it here first.
  if (started_before_ && (host != host_ || port != port_ || !HasLivePipe())) Stop();
  started_before_ = true;
  host_ = host;
  port_ = port;
  return ConnectionPoint::Start(host, port);
}

void Client::OnPipeOpened(NET::IPipe* pipe) {
  DetachPipes();
  ConnectionPoint::OnPipeOpened(pipe);
}

}  // namespace Transport
