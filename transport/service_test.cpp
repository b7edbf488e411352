/*
 * Checks how the service pairs, releases and rebinds connection points, mostly against a fake
 * network service. The fake and the points it makes write to one shared log, so a single list
 * comparison proves the order of calls across objects. Several tests clear that log after their
 * set-up, leaving only the calls under test. The last test runs on the real network service
 * instead, because the fake is meant for one thread.
 */
#include "transport/service.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/service.h"
#include "transport/testing/fake_network.h"
#include "transport/testing/test_handler.h"

namespace Transport {
namespace {

using test::FakeNetworkService;
using test::TestHandler;
using Log = std::vector<std::string>;

class ServiceTest : public ::testing::Test {
 protected:
  FakeNetworkService network_;
  // Declared after network_ and therefore destroyed before it: the destructor's Shutdown still
  // calls into the fake for clients that a test left behind.
  Service service_;
  TestHandler handler_;
};

TEST_F(ServiceTest, NothingIsCreatedBeforeInit) {
  EXPECT_EQ(service_.CreateClient(), nullptr);
  EXPECT_EQ(service_.CreateServer(), nullptr);
  EXPECT_TRUE(network_.calls.log.empty());
}

TEST_F(ServiceTest, InitWithoutNetworkServiceFails) {
  EXPECT_FALSE(service_.Init(nullptr));
  EXPECT_EQ(service_.CreateClient(), nullptr);
}

TEST_F(ServiceTest, EachClientIsPairedWithItsOwnNetworkClient) {
  ASSERT_TRUE(service_.Init(&network_));
  IClient* first = service_.CreateClient();
  IClient* second = service_.CreateClient();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  ASSERT_EQ(network_.clients.size(), 2u);

  second->SetHandler(&handler_);
  ASSERT_TRUE(second->Start("localhost", 9091));
  // Only the network client behind `second` has gained a subscriber, which shows that the two
  // transport clients do not share one.
  EXPECT_EQ(network_.clients[0]->subscriber, nullptr);
  EXPECT_NE(network_.clients[1]->subscriber, nullptr);
}

TEST_F(ServiceTest, DestroyClientStopsItBeforeDestroyingItsNetworkClientOnce) {
  ASSERT_TRUE(service_.Init(&network_));
  service_.CreateClient();
  IClient* client = service_.CreateClient();
  network_.calls.log.clear();
  service_.DestroyClient(client);
  // The handle is stale by now and matches no entry. Neither this call nor the null one adds to
  // the log, so "stop" and "destroy client 1" appear once; the 1 is the index of the client
  // created second.
  service_.DestroyClient(client);
  service_.DestroyClient(nullptr);
  EXPECT_EQ(network_.calls.log, (Log{"stop", "destroy client 1"}));
}

TEST_F(ServiceTest, DestroyServerStopsItBeforeDestroyingItsNetworkServerOnce) {
  ASSERT_TRUE(service_.Init(&network_));
  IServer* server = service_.CreateServer();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->SetBacklog(5));
  network_.calls.log.clear();
  service_.DestroyServer(server);
  service_.DestroyServer(server);
  EXPECT_EQ(network_.calls.log, (Log{"stop", "destroy server 0"}));
}

TEST_F(ServiceTest, NoNetworkConnectionPointGivesNoTransportOne) {
  ASSERT_TRUE(service_.Init(&network_));
  network_.give_points = false;
  EXPECT_EQ(service_.CreateClient(), nullptr);
  EXPECT_EQ(service_.CreateServer(), nullptr);
  service_.Shutdown();
  // The fake logs a request before it refuses it. No "stop" or "destroy" follows from the
  // Shutdown, so nothing was registered for the refused points.
  EXPECT_EQ(network_.calls.log, (Log{"create client", "create server"}));
}

TEST_F(ServiceTest, SecondInitKeepsFirstNetworkService) {
  FakeNetworkService other;
  ASSERT_TRUE(service_.Init(&network_));
  EXPECT_TRUE(service_.Init(&other));
  EXPECT_NE(service_.CreateClient(), nullptr);
  EXPECT_EQ(network_.clients.size(), 1u);
  EXPECT_TRUE(other.calls.log.empty());
}

TEST_F(ServiceTest, ShutdownStopsAndDestroysLeftoversInOrderThenInitBindsAgain) {
  ASSERT_TRUE(service_.Init(&network_));
  service_.CreateClient();
  service_.CreateClient();
  service_.CreateServer();
  network_.calls.log.clear();
  EXPECT_TRUE(service_.Shutdown());
  // Each point is stopped and destroyed before the next one is stopped, and clients go before
  // servers.
  EXPECT_EQ(network_.calls.log, (Log{"stop", "destroy client 0", "stop", "destroy client 1", "stop",
                                     "destroy server 0"}));
  EXPECT_EQ(service_.CreateClient(), nullptr);
  // Shutting down a service that is no longer initialized succeeds and does nothing.
  EXPECT_TRUE(service_.Shutdown());

  FakeNetworkService other;
  ASSERT_TRUE(service_.Init(&other));
  EXPECT_NE(service_.CreateClient(), nullptr);
  EXPECT_EQ(other.clients.size(), 1u);
  // `other` is a local and goes before service_, so the service must let go of it here; its own
  // destructor would run too late.
  service_.Shutdown();
}

TEST_F(ServiceTest, DestructionShutsDownWhatIsLeft) {
  {
    // The inner scope runs the destructor before the log is checked.
    Service service;
    ASSERT_TRUE(service.Init(&network_));
    service.CreateClient();
    network_.calls.log.clear();
  }
  EXPECT_EQ(network_.calls.log, (Log{"stop", "destroy client 0"}));
}

TEST(ServiceConcurrencyTest, ThreadsCreateAndDestroyConnectionPointsAtOnce) {
  NET::Service network;
  ASSERT_TRUE(network.Init());
  Service service;
  ASSERT_TRUE(service.Init(&network));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread destroys just what it made, 400 clients and 400 servers over the four threads,
    // so the zero counts below show that no entry was lost when lists changed concurrently.
    threads.emplace_back([&service] {
      for (int i = 0; i < 100; ++i) {
        IClient* client = service.CreateClient();
        IServer* server = service.CreateServer();
        service.DestroyClient(client);
        service.DestroyServer(server);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(network.ClientCountForTesting(), 0u);
  EXPECT_EQ(network.ServerCountForTesting(), 0u);
  service.Shutdown();
  network.Shutdown();
}

}  // namespace
}  // namespace Transport
