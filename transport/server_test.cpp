// A transport server over the real network server, with raw TCP peers and a
// transport client as its remote ends, on loopback.
#include "transport/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "net/server.h"
#include "net/service.h"
#include "tests/support/raw_peer.h"
#include "transport/service.h"
#include "transport/testing/encrypted_frames.h"
#include "transport/testing/test_handler.h"

namespace Transport {
namespace {

using QuibexTest::RawConnect;
using QuibexTest::RawSocket;
using test::EncryptedFrame;
using test::ReadFrame;
using test::TestHandler;
using Log = std::vector<std::string>;

// The port a network server listens on once its accepting thread has bound
// it; 0 after a generous wait.
std::uint16_t WaitForPort(const NET::Server& server) {
  for (int i = 0; i < 2000 && server.ListeningPort() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.ListeningPort();
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPassPhrase("server test phrase 3");
    ASSERT_TRUE(platform::SocketStartup());
    server_.SetHandler(&handler_);
    ASSERT_TRUE(server_.Start("ignored", 0));
    port_ = WaitForPort(network_);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    server_.Stop();
    platform::SocketCleanup();
    ClearPassPhrase();
  }

  // Connects a raw peer and waits until the server has announced it.
  RawSocket ConnectPeer(std::size_t events_after) {
    RawSocket peer = RawConnect(port_);
    EXPECT_TRUE(peer.valid());
    EXPECT_TRUE(handler_.WaitForEvents(events_after));
    return peer;
  }

  NET::Server network_;
  Server server_{&network_};
  TestHandler handler_;
  std::uint16_t port_ = 0;
};

TEST_F(ServerTest, EachConnectionGetsItsOwnPipeAndStopDisconnectsThemAll) {
  RawSocket a = ConnectPeer(1);
  RawSocket b = ConnectPeer(2);
  ASSERT_EQ(handler_.connected.size(), 2u);
  EXPECT_EQ(server_.PipeCountForTesting(), 2u);

  ASSERT_TRUE(a.Write(EncryptedFrame("from a")));
  ASSERT_TRUE(handler_.WaitForMessages(1));
  ASSERT_TRUE(b.Write(EncryptedFrame("from b")));
  ASSERT_TRUE(handler_.WaitForMessages(2));
  EXPECT_EQ(handler_.Messages(), (Log{"from a", "from b"}));

  EXPECT_EQ(handler_.connected[0]->Send("to a", 4), 4);
  EXPECT_EQ(handler_.connected[1]->Send("to b", 4), 4);
  std::string got;
  ASSERT_TRUE(ReadFrame(a, &got));
  EXPECT_EQ(got, "to a");
  ASSERT_TRUE(ReadFrame(b, &got));
  EXPECT_EQ(got, "to b");

  const std::vector<IPipe*> connected = handler_.connected;
  EXPECT_TRUE(server_.Stop());
  EXPECT_EQ(handler_.disconnected, connected);
  EXPECT_EQ(server_.PipeCountForTesting(), 0u);
}

TEST_F(ServerTest, LostPeerRemovesOnlyItsPipe) {
  RawSocket a = ConnectPeer(1);
  RawSocket b = ConnectPeer(2);
  IPipe* lost = handler_.connected[0];
  IPipe* kept = handler_.connected[1];
  // The receiving thread meets the closed peer; the lost pipe is deleted
  // then, so the test does not touch it again.
  a.Reset();
  ASSERT_TRUE(handler_.WaitForEvents(3));
  EXPECT_EQ(handler_.disconnected, std::vector<IPipe*>{lost});
  EXPECT_EQ(server_.PipeCountForTesting(), 1u);

  EXPECT_EQ(kept->Send("still here", 10), 10);
  std::string got;
  ASSERT_TRUE(ReadFrame(b, &got));
  EXPECT_EQ(got, "still here");
}

TEST(TransportEndToEndTest, ClientAndServerExchangeMessagesThroughTheService) {
  SetPassPhrase("end to end phrase 11");
  NET::Service network;
  ASSERT_TRUE(network.Init());
  Service transport;
  ASSERT_TRUE(transport.Init(&network));
  TestHandler server_side, client_side;

  IServer* server = transport.CreateServer();
  ASSERT_NE(server, nullptr);
  server->SetHandler(&server_side);
  ASSERT_TRUE(server->Start("", 0));
  auto* network_server =
      dynamic_cast<NET::Server*>(dynamic_cast<Server*>(server)->network_server());
  ASSERT_NE(network_server, nullptr);
  const std::uint16_t port = WaitForPort(*network_server);
  ASSERT_NE(port, 0);

  IClient* client = transport.CreateClient();
  ASSERT_NE(client, nullptr);
  client->SetHandler(&client_side);
  ASSERT_TRUE(client->Start("127.0.0.1", port));
  ASSERT_TRUE(client_side.WaitForEvents(1));
  ASSERT_TRUE(server_side.WaitForEvents(1));

  const std::string request(20000, 'q');
  EXPECT_EQ(client_side.Current()->Send(request.data(), 20000), 20000);
  ASSERT_TRUE(server_side.WaitForMessages(1));
  EXPECT_EQ(server_side.Messages()[0], request);
  EXPECT_EQ(server_side.Current()->Send("reply", 5), 5);
  ASSERT_TRUE(client_side.WaitForMessages(1));
  EXPECT_EQ(client_side.Messages()[0], "reply");

  transport.DestroyClient(client);
  transport.DestroyServer(server);
  EXPECT_EQ(network.ClientCountForTesting(), 0u);
  EXPECT_EQ(network.ServerCountForTesting(), 0u);
  EXPECT_EQ(server_side.Events(), (Log{"connected", "disconnected"}));
  EXPECT_EQ(client_side.Events(), Log{"connected"});
  transport.Shutdown();
  network.Shutdown();
  ClearPassPhrase();
}

// The fault: the pipe joined the server's live list only after its
// announcement, so a Stop from inside OnConnected deleted the transport pipe
// while the network pipe went on delivering to it (a use after free under
// the address sanitizer).
TEST_F(ServerTest, StopFromInsideOnConnectedDisconnectsTheNewPipeSafely) {
  handler_.on_connected = [this](IPipe*) { server_.Stop(); };
  RawSocket peer = RawConnect(port_);
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(peer.Write(EncryptedFrame("at once")));
  ASSERT_TRUE(handler_.WaitForEvents(2));
  // The handler records its OnConnected after the Stop made inside it.
  EXPECT_EQ(handler_.Events(), (Log{"disconnected", "connected"}));
  EXPECT_EQ(handler_.disconnected, handler_.connected);
  EXPECT_TRUE(peer.SeesClose());
  EXPECT_TRUE(handler_.Messages().empty());
  EXPECT_EQ(server_.PipeCountForTesting(), 0u);
}

// The fault: Stop deleted a network pipe while another thread was still
// inside that pipe's loss report, which then unsubscribed from freed memory.
// The loss is found by a sending thread or by the receiving thread, whichever
// comes first; the report takes 300 ms, and Stop runs meanwhile.
TEST_F(ServerTest, StopWhileAnotherThreadReportsTheLossWaitsForIt) {
  std::atomic<bool> reporting{false};
  handler_.on_disconnected = [&](IPipe*) {
    reporting = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  RawSocket peer = ConnectPeer(1);
  IPipe* pipe = handler_.connected[0];
  peer.Reset();
  std::thread sender([&] {
    // Stops sending once the loss is being reported; a Send under way then
    // is waited for before the pipe goes.
    for (int i = 0; i < 2000 && !reporting; ++i) {
      if (pipe->Send("ping", 4) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  for (int i = 0; i < 2000 && !reporting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(reporting);
  EXPECT_TRUE(server_.Stop());
  sender.join();
  EXPECT_EQ(handler_.Events(), (Log{"connected", "disconnected"}));
  EXPECT_EQ(server_.PipeCountForTesting(), 0u);
  EXPECT_EQ(network_.LivePipeCountForTesting() + network_.ClosedPipeCountForTesting(), 0u);
}

// The fault: Stop freed a transport pipe while another thread was inside
// its Send (a data race on the object under the thread sanitizer).
TEST_F(ServerTest, StopWaitsForASendUnderWayAndFailsIt) {
  RawSocket peer = ConnectPeer(1);  // never reads: a long frame blocks
  IPipe* pipe = handler_.connected[0];
  std::atomic<bool> sending{false};
  std::atomic<int> result{0};
  std::thread sender([&] {
    // Longer than the socket buffers of both ends: the one Send blocks
    // until Stop closes the connection under it.
    const std::string big(32u << 20, 'b');
    sending = true;
    result = pipe->Send(big.data(), static_cast<int>(big.size()));
  });
  while (!sending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(server_.Stop());
  sender.join();
  // What the socket had taken when the close cut the send short, or -1.
  EXPECT_LT(result, 32 << 20);
  EXPECT_EQ(handler_.Events(), (Log{"connected", "disconnected"}));
}

}  // namespace
}  // namespace Transport
