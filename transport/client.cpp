#include "transport/client.h"

namespace Transport {

Client::Client(NET::IClient* network_client)
    : ConnectionPoint(network_client), network_client_(network_client) {}

bool Client::Start(const std::string& host, int port) {
  if (!HasHandler()) return false;
  if (started_before_ && (host != host_ || port != port_)) Stop();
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
