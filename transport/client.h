// Transport::Client: a transport connection point on top of one network
// client, which makes at most one connection at a time.
//
// Thread safety and ownership: as Transport::ConnectionPoint. The network
// client belongs to the network service.
#ifndef QUIBEX_TRANSPORT_CLIENT_H_
#define QUIBEX_TRANSPORT_CLIENT_H_

#include <string>

#include "net/iconnection_point.h"
#include "transport/connection_point.h"
#include "transport/iconnection_point.h"

namespace Transport {

class Client : public ConnectionPoint, public IClient {
 public:
  explicit Client(NET::IClient* network_client);

  // The same host and port as the last Start keep a running connection.
  // Any other Start stops the client first (as the network client would)
  // and deletes its pipes, because the network client drops a connection or
  // attempt it replaces without telling anyone.
  bool Start(const std::string& host, int port) override;

  // Any pipe still listed when a new connection opens belongs to a network
  // pipe that is gone: it is detached before the new pipe is listed.
  void OnPipeOpened(NET::IPipe* pipe) override;

  NET::IClient* network_client() const { return network_client_; }

 private:
  NET::IClient* const network_client_;
  // The target of the last Start; touched by the owner's thread only.
  bool started_before_ = false;
  std::string host_;
  int port_ = 0;
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_CLIENT_H_
