// Transport connection points against fake network connection points, so
// that every network event can be raised by hand, in any order.
#include "transport/connection_point.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "transport/client.h"
#include "transport/server.h"
#include "transport/testing/fake_network.h"
#include "transport/testing/test_handler.h"

namespace Transport {
namespace {

using test::FakeNetworkClient;
using test::FakeNetworkPipe;
using test::FakeNetworkServer;
using test::NetworkCalls;
using test::TestHandler;
using Log = std::vector<std::string>;

// Runs a real Client over a fake network client. Start leaves the connection point in
// network_.subscriber, and the tests raise network events by calling that subscriber directly, so
// a successful Start has to come before the first event. The calls are made on the test's own
// thread, so the handler's record can be checked as soon as they return.
class ClientPointTest : public ::testing::Test {
 protected:
  // Transport pipes encrypt and decrypt with the current pass phrase. Without one, Send returns -1
  // and received bodies are dropped, so it is set before each test and cleared again afterwards.
  void SetUp() override { SetPassPhrase("connection point phrase"); }
  void TearDown() override { ClearPassPhrase(); }

  // Declared before the connection point, which unsubscribes its listed
  // pipes from them when it is destroyed.
  FakeNetworkPipe network_pipe_, other_pipe_;
  // network_ keeps the address of calls_, and client_ that of network_. Members are destroyed in
  // reverse order, so this order keeps each one alive for as long as the next refers to it.
  NetworkCalls calls_;
  FakeNetworkClient network_{&calls_};
  Client client_{&network_};
  TestHandler handler_;
};

TEST_F(ClientPointTest, StartWithoutHandlerFailsAndLeavesNetworkUntouched) {
  EXPECT_FALSE(client_.Start("127.0.0.1", 9901));
  EXPECT_TRUE(calls_.log.empty());
  // A null subscriber shows that the handler check comes even before the subscription, not just
  // before the network Start.
  EXPECT_EQ(network_.subscriber, nullptr);
}

TEST_F(ClientPointTest, StartSubscribesThenStartsNetworkAndReturnsItsResult) {
  client_.SetHandler(&handler_);
  EXPECT_TRUE(client_.Start("ads.example", 9901));
  EXPECT_EQ(calls_.log, (Log{"subscribe", "start ads.example:9901"}));
  // Client has several base classes, so its subscriber part need not share the client's own
  // address. The cast names the part that was subscribed.
  EXPECT_EQ(network_.subscriber, static_cast<NET::IConnectionPointSubscriber*>(&client_));
  network_.start_result = false;
  EXPECT_FALSE(client_.Start("ads.example", 9901));
}

TEST_F(ClientPointTest, OpenedPipeIsAnnouncedAsTransportPipeThatSendsThroughIt) {
  client_.SetHandler(&handler_);
  ASSERT_TRUE(client_.Start("localhost", 9091));
  FakeNetworkPipe& network_pipe = network_pipe_;
  network_.subscriber->OnPipeOpened(&network_pipe);

  ASSERT_EQ(handler_.Events(), Log{"connected"});
  EXPECT_EQ(client_.PipeCountForTesting(), 1u);
  ASSERT_EQ(network_pipe.subscribers.size(), 1u);
  // The cipher keeps the length: 7 bytes of text give a 7-byte body, so the count returned for the
  // body is also the count for the message.
  EXPECT_EQ(handler_.current->Send("request", 7), 7);
  ASSERT_EQ(network_pipe.sent.size(), 1u);
  EXPECT_EQ(network_pipe.sent[0].size(), 7u);

  // Plays the peer: the body is encrypted under the same pass phrase, so the pipe can decrypt it.
  // Ciphertext is as long as the text, hence the 5 in the range below. OnReceive drops messages
  // while no handler is set, so seeing the reply also shows that the pipe had its message handler
  // by then.
  CipherBuffer reply = EncryptBuffer("reply", 5);
  network_pipe.Deliver(std::vector<unsigned char>(reply.get(), reply.get() + 5));
  EXPECT_EQ(handler_.Messages(), Log{"reply"});
}

TEST_F(ClientPointTest, HandlerMayCallBackIntoConnectionPointFromItsCallbacks) {
  // A lock held around a callback would make this hang (and the case time out).
  std::size_t seen = 0;
  // PipeCountForTesting takes the connection point's lock. A result of 1 also shows that the pipe
  // is listed before it is announced.
  handler_.on_connected = [&](IPipe*) { seen = client_.PipeCountForTesting(); };
  client_.SetHandler(&handler_);
  ASSERT_TRUE(client_.Start("localhost", 9091));
  FakeNetworkPipe& network_pipe = network_pipe_;
  network_.subscriber->OnPipeOpened(&network_pipe);
  EXPECT_EQ(seen, 1u);
}

TEST_F(ClientPointTest, LostConnectionIsAnnouncedOnceWithTheConnectedPipe) {
  client_.SetHandler(&handler_);
  ASSERT_TRUE(client_.Start("localhost", 9091));
  FakeNetworkPipe& network_pipe = network_pipe_;
  network_.subscriber->OnPipeOpened(&network_pipe);
  // Kept for comparing addresses only: the pipe is deleted once OnDisconnected returns, so it must
  // not be used after the first OnPipeClosed.
  IPipe* pipe = handler_.current;

  network_.subscriber->OnPipeClosed(&network_pipe);
  // The second report finds no attached pipe for this network pipe, so it must raise no event.
  network_.subscriber->OnPipeClosed(&network_pipe);
  EXPECT_EQ(handler_.Events(), (Log{"connected", "disconnected"}));
  ASSERT_EQ(handler_.disconnected.size(), 1u);
  EXPECT_EQ(handler_.disconnected[0], pipe);
  EXPECT_EQ(client_.PipeCountForTesting(), 0u);
  // The transport pipe was deleted and left the network pipe's list.
  EXPECT_EQ(network_pipe.unsubscribed, network_pipe.subscribers);
}

TEST_F(ClientPointTest, ClosingUnknownNetworkPipeChangesNothing) {
  client_.SetHandler(&handler_);
  ASSERT_TRUE(client_.Start("localhost", 9091));
  network_.subscriber->OnPipeOpened(&network_pipe_);
  // Neither a network pipe that was never opened nor null may match the listed pipe. A wrong match
  // would delete a pipe whose connection is still up.
  network_.subscriber->OnPipeClosed(&other_pipe_);
  network_.subscriber->OnPipeClosed(nullptr);
  EXPECT_EQ(handler_.Events(), Log{"connected"});
  EXPECT_EQ(client_.PipeCountForTesting(), 1u);
}

TEST_F(ClientPointTest, ConnectFailureIsPassedOn) {
  client_.SetHandler(&handler_);
  ASSERT_TRUE(client_.Start("nowhere.invalid", 9901));
  network_.subscriber->OnConnectFailed();
  EXPECT_EQ(handler_.Events(), Log{"failed"});
}

TEST_F(ClientPointTest, StopDeletesPipeWithoutTouchingReleasedNetworkPipe) {
  client_.SetHandler(&handler_);
  ASSERT_TRUE(client_.Start("localhost", 9091));
  auto network_pipe = std::make_unique<FakeNetworkPipe>();
  network_.subscriber->OnPipeOpened(network_pipe.get());
  // The network client releases its pipe during Stop without telling anyone;
  // freeing it first lets the address sanitizer catch any later touch.
  network_pipe.reset();
  // A pipe's destructor unsubscribes from the network pipe it is still attached to. Stop therefore
  // has to detach the pipe before deleting it, or the freed network pipe would be called.
  EXPECT_TRUE(client_.Stop());
  EXPECT_EQ(client_.PipeCountForTesting(), 0u);
  EXPECT_EQ(handler_.Events(), Log{"connected"});  // no OnDisconnected on Stop
  EXPECT_EQ(calls_.log.back(), "stop");
}

TEST_F(ClientPointTest, RestartAfterStopAnnouncesNewPipe) {
  client_.SetHandler(&handler_);
  FakeNetworkPipe& first = network_pipe_;
  FakeNetworkPipe& second = other_pipe_;
  ASSERT_TRUE(client_.Start("localhost", 9091));
  network_.subscriber->OnPipeOpened(&first);
  client_.Stop();
  ASSERT_TRUE(client_.Start("localhost", 9091));
  network_.subscriber->OnPipeOpened(&second);
  ASSERT_EQ(handler_.connected.size(), 2u);
  // The first pipe went with Stop, so the count is 1 and not 2.
  EXPECT_EQ(client_.PipeCountForTesting(), 1u);
  EXPECT_EQ(handler_.current->Send("x", 1), 1);
  EXPECT_TRUE(first.sent.empty());
  EXPECT_EQ(second.sent.size(), 1u);
}

// Start leaves out the stop only when the target is unchanged and a live pipe exists. The three
// calls below cover same target with a live pipe (no stop), other target with a live pipe (stop),
// and same target without a pipe (stop).
TEST_F(ClientPointTest, StartWithOtherTargetDropsCurrentConnectionFirst) {
  client_.SetHandler(&handler_);
  ASSERT_TRUE(client_.Start("localhost", 9091));
  auto network_pipe = std::make_unique<FakeNetworkPipe>();
  network_.subscriber->OnPipeOpened(network_pipe.get());
  calls_.log.clear();

  ASSERT_TRUE(client_.Start("localhost", 9091));  // same target: connection kept
  EXPECT_EQ(calls_.log, (Log{"subscribe", "start localhost:9091"}));
  EXPECT_EQ(client_.PipeCountForTesting(), 1u);

  calls_.log.clear();
  network_pipe.reset();  // what the network client's own Stop would do
  ASSERT_TRUE(client_.Start("ads.example", 9901));
  EXPECT_EQ(calls_.log, (Log{"stop", "subscribe", "start ads.example:9901"}));
  // The old pipe is gone and no OnPipeOpened has been raised for the new target, so nothing is
  // listed. This is also what makes the next Start count as still connecting.
  EXPECT_EQ(client_.PipeCountForTesting(), 0u);

  // Still connecting: the network client would start over, so stop first.
  calls_.log.clear();
  ASSERT_TRUE(client_.Start("ads.example", 9901));
  EXPECT_EQ(calls_.log, (Log{"stop", "subscribe", "start ads.example:9901"}));
}

// The network client may drop a connection without a word and make a new
// pipe at the very same address; the stale transport pipe must not be taken
// for the new one.
TEST_F(ClientPointTest, NewConnectionDetachesStalePipeEvenAtReusedAddress) {
  client_.SetHandler(&handler_);
  ASSERT_TRUE(client_.Start("localhost", 9091));
  FakeNetworkPipe& network_pipe = network_pipe_;
  network_.subscriber->OnPipeOpened(&network_pipe);
  IPipe* stale = handler_.current;
  // Opening a connection detaches the pipes listed before it. If the stale pipe stayed attached,
  // two pipes would be filed under one network address, and a later close could pick the wrong
  // one.
  network_.subscriber->OnPipeOpened(&network_pipe);  // same address, new connection
  IPipe* fresh = handler_.current;
  ASSERT_NE(stale, fresh);
  // The stale pipe may still be called because it stays listed, and so allocated, until Stop.
  // Detached, it answers -1 without reaching the network pipe.
  EXPECT_EQ(stale->Send("x", 1), -1);

  network_.subscriber->OnPipeClosed(&network_pipe);
  ASSERT_EQ(handler_.disconnected.size(), 1u);
  EXPECT_EQ(handler_.disconnected[0], fresh);
  EXPECT_EQ(client_.PipeCountForTesting(), 1u);  // the stale one, until Stop
  client_.Stop();
  EXPECT_EQ(client_.PipeCountForTesting(), 0u);
}

// The same arrangement around a Server, which may have several connections open at once. Two
// network pipes stand for two accepted peers, and they are declared before server_ because its
// listed pipes unsubscribe from them on destruction.
class ServerPointTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPassPhrase("connection point phrase"); }
  void TearDown() override { ClearPassPhrase(); }

  FakeNetworkPipe a_, b_;
  NetworkCalls calls_;
  FakeNetworkServer network_{&calls_};
  Server server_{&network_};
  TestHandler handler_;
};

TEST_F(ServerPointTest, StartWithoutHandlerFailsAndLeavesNetworkUntouched) {
  // Server does not override Start, so this call reaches ConnectionPoint's own handler check.
  EXPECT_FALSE(server_.Start("", 9901));
  EXPECT_TRUE(calls_.log.empty());
}

TEST_F(ServerPointTest, EachAcceptedConnectionGetsItsOwnPipeAndClosingOneKeepsTheOther) {
  server_.SetHandler(&handler_);
  ASSERT_TRUE(server_.Start("", 9901));
  network_.subscriber->OnPipeOpened(&a_);
  // Unlike a client's new connection, a second accepted one must leave the first pipe attached.
  // Otherwise closing a_ below would find no pipe to report.
  network_.subscriber->OnPipeOpened(&b_);
  ASSERT_EQ(handler_.connected.size(), 2u);
  EXPECT_NE(handler_.connected[0], handler_.connected[1]);
  EXPECT_EQ(server_.PipeCountForTesting(), 2u);

  network_.subscriber->OnPipeClosed(&a_);
  ASSERT_EQ(handler_.disconnected.size(), 1u);
  EXPECT_EQ(handler_.disconnected[0], handler_.connected[0]);
  EXPECT_EQ(server_.PipeCountForTesting(), 1u);
  EXPECT_EQ(handler_.connected[1]->Send("still here", 10), 10);
  EXPECT_EQ(b_.sent.size(), 1u);
}

TEST_F(ServerPointTest, SetBacklogReturnsNetworkServersAnswer) {
  EXPECT_TRUE(server_.SetBacklog(5));
  network_.backlog_result = false;
  EXPECT_FALSE(server_.SetBacklog(7));
  EXPECT_EQ(calls_.log, (Log{"backlog 5", "backlog 7"}));
  // Without a network server SetBacklog answers false before making any call.
  Server unbound(nullptr);
  EXPECT_FALSE(unbound.SetBacklog(5));
  // With a handler set, the missing network connection point is the only reason left for Start to
  // fail.
  unbound.SetHandler(&handler_);
  EXPECT_FALSE(unbound.Start("", 1));
}

}  // namespace
}  // namespace Transport
