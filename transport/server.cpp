/*
 * Hands the backlog to the network server, or answers false without one; ConnectionPoint does the
 * rest.
 */
#include "transport/server.h"

namespace Transport {

Server::Server(NET::IServer* network_server)
    : ConnectionPoint(network_server), network_server_(network_server) {}

bool Server::SetBacklog(int backlog) {
  return network_server_ != nullptr && network_server_->SetBacklog(backlog);
}

}  // namespace Transport
