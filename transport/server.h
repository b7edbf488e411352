// Transport::Server: a transport connection point on top of one network
// server, which accepts many connections, each with its own transport pipe.
//
// Thread safety and ownership: as Transport::ConnectionPoint. The network
// server belongs to the network service.
#ifndef QUIBEX_TRANSPORT_SERVER_H_
#define QUIBEX_TRANSPORT_SERVER_H_

#include "net/iconnection_point.h"
#include "transport/connection_point.h"
#include "transport/iconnection_point.h"

namespace Transport {

class Server : public ConnectionPoint, public IServer {
 public:
  explicit Server(NET::IServer* network_server);

  // The network server's SetBacklog result; false without a network server.
  bool SetBacklog(int backlog) override;

  NET::IServer* network_server() const { return network_server_; }

 private:
  NET::IServer* const network_server_;
};

}  // namespace Transport

#endif  // QUIBEX_TRANSPORT_SERVER_H_
