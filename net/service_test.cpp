#include "net/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "net/client.h"
#include "net/server.h"
#include "net/testing/loopback.h"
#include "net/testing/recorders.h"
#include "tests/support/raw_peer.h"
#include "tests/support/wait.h"

namespace NET {
namespace {

using QuibexTest::RawListener;
using QuibexTest::RawSocket;
using test::EventRecorder;

// The fixture keeps its own hold on the socket library, so that the raw
// peers still work after the service has stopped it.
class ServiceTest : public test::SocketLibrary {
 protected:
  // A client of the service, connected to `listener`; returns the peer.
  RawSocket ConnectedClient(RawListener& listener, IClient** client) {
    *client = service_.CreateClient();
    (*client)->SetSubscriber(&events_);
    EXPECT_TRUE((*client)->Start("127.0.0.1", listener.port()));
    RawSocket peer = listener.Accept();
    EXPECT_TRUE(peer.valid());
    return peer;
  }

  EventRecorder events_;
  Service service_;
};

TEST_F(ServiceTest, InitIsIdempotentAndShutdownRestartable) {
  EXPECT_TRUE(service_.Shutdown());  // before Init: nothing to do
  EXPECT_TRUE(service_.Init());
  EXPECT_TRUE(service_.Init());
  EXPECT_TRUE(service_.StartedForTesting());
  EXPECT_TRUE(service_.Shutdown());
  EXPECT_FALSE(service_.StartedForTesting());
  EXPECT_TRUE(service_.Init());
  EXPECT_TRUE(service_.StartedForTesting());
}

TEST_F(ServiceTest, CreatedPointsAreDistinctAndKept) {
  IClient* a = service_.CreateClient();
  IClient* b = service_.CreateClient();
  IServer* s = service_.CreateServer();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(service_.ClientCountForTesting(), 2u);
  EXPECT_EQ(service_.ServerCountForTesting(), 1u);
  // Not started: Shutdown leaves them; the destructor of an unstarted
  // service does too, so clean up here.
  EXPECT_TRUE(service_.Shutdown());
  EXPECT_EQ(service_.ClientCountForTesting(), 2u);
  service_.DestroyClient(a);
  service_.DestroyClient(b);
  service_.DestroyServer(s);
  EXPECT_EQ(service_.ClientCountForTesting(), 0u);
  EXPECT_EQ(service_.ServerCountForTesting(), 0u);
}

TEST_F(ServiceTest, DestroyClientStopsItAndIgnoresUnknownPointers) {
  ASSERT_TRUE(service_.Init());
  RawListener listener;
  IClient* client = nullptr;
  RawSocket peer = ConnectedClient(listener, &client);
  ASSERT_TRUE(events_.WaitForOpened(1));

  Client stranger;
  service_.DestroyClient(&stranger);  // not the service's: left alone
  service_.DestroyClient(nullptr);
  service_.DestroyServer(nullptr);
  EXPECT_EQ(service_.ClientCountForTesting(), 1u);

  service_.DestroyClient(client);
  EXPECT_EQ(service_.ClientCountForTesting(), 0u);
  EXPECT_TRUE(peer.SeesClose());
  EXPECT_TRUE(events_.closed().empty());  // stopped, not lost
  service_.DestroyClient(client);         // a second time: nothing happens
}

TEST_F(ServiceTest, ShutdownDeletesEveryClientAndServer) {
  ASSERT_TRUE(service_.Init());
  RawListener listener;
  IClient* first = nullptr;
  IClient* second = nullptr;
  RawSocket first_peer = ConnectedClient(listener, &first);
  RawSocket second_peer = ConnectedClient(listener, &second);
  IServer* server = service_.CreateServer();
  ASSERT_TRUE(server->Start("", 0));
  EXPECT_TRUE(service_.Shutdown());
  EXPECT_EQ(service_.ClientCountForTesting(), 0u);
  EXPECT_EQ(service_.ServerCountForTesting(), 0u);
  EXPECT_TRUE(first_peer.SeesClose());
  EXPECT_TRUE(second_peer.SeesClose());
}

// The fault: a service that was never started kept (and leaked) what it had
// created, a listening server among them.
TEST_F(ServiceTest, ServiceNeverStartedStillDeletesWhatItMade) {
  std::uint16_t port = 0;
  {
    Service never_started;
    never_started.CreateClient();
    auto* server = static_cast<Server*>(never_started.CreateServer());
    ASSERT_TRUE(server->Start("", 0));
    ASSERT_TRUE(QuibexTest::WaitUntil([&] { return server->ListeningPort() != 0; }));
    port = server->ListeningPort();
  }
  // The server was stopped and deleted with the service: nobody listens.
  EXPECT_FALSE(QuibexTest::RawConnect(port).valid());
}

TEST_F(ServiceTest, ThreadsCreateAndDestroyConnectionPointsAtOnce) {
  ASSERT_TRUE(service_.Init());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 100; ++i) {
        IClient* client = service_.CreateClient();
        IServer* server = service_.CreateServer();
        service_.DestroyClient(client);
        service_.DestroyServer(server);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(service_.ClientCountForTesting(), 0u);
  EXPECT_EQ(service_.ServerCountForTesting(), 0u);
}

}  // namespace
}  // namespace NET
