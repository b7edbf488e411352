#include "net/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"

namespace NET {
namespace {

using test::EventRecorder;
using test::Frame;
using test::RawListener;
using test::RawSocket;
using test::WaitUntil;

class ClientTest : public test::SocketLibrary {
 protected:
  void SetUp() override {
    test::SocketLibrary::SetUp();
    client_ = std::make_unique<Client>();
    client_->SetSubscriber(&events_);
  }
  void TearDown() override {
    client_.reset();
    test::SocketLibrary::TearDown();
  }
  // Starts the client on the listener and accepts its connection.
  RawSocket ConnectTo(RawListener& listener, const std::string& host = "127.0.0.1") {
    const std::size_t opened = events_.opened().size();
    EXPECT_TRUE(client_->Start(host, listener.port()));
    RawSocket peer = listener.Accept();
    EXPECT_TRUE(events_.WaitForOpened(opened + 1));
    return peer;
  }
  // A loopback port that nothing listens on.
  static std::uint16_t RefusedPort() {
    RawListener listener;
    return listener.port();
  }

  EventRecorder events_;
  std::unique_ptr<Client> client_;
};

TEST_F(ClientTest, ConnectionGivesOneStartedPipe) {
  const char* hosts[] = {"127.0.0.1", "localhost"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    RawListener listener;
    const std::size_t before = events_.opened().size();
    RawSocket peer = ConnectTo(listener, host);
    ASSERT_EQ(events_.opened().size(), before + 1);
    IPipe* pipe = events_.opened().back();
    EXPECT_EQ(pipe->GetPeerAddress(), 0x7F000001u);
    EXPECT_EQ(pipe->Send("hi", 2), 2);
    EXPECT_EQ(peer.Read(6), Frame("hi"));
    test::FrameRecorder frames;
    pipe->Subscribe(&frames);
    ASSERT_TRUE(peer.Write(Frame("reply")));
    EXPECT_TRUE(frames.WaitForFrames(1));
    pipe->Unsubscribe(&frames);
    EXPECT_TRUE(client_->IsBoundTo(host, listener.port()));
    client_->Stop();
    EXPECT_TRUE(peer.SeesClose());
    EXPECT_EQ(events_.failed(), 0);
    EXPECT_TRUE(events_.closed().empty());  // Stop tells nobody
  }
}

TEST_F(ClientTest, StartOnCurrentEndpointKeepsConnection) {
  RawListener listener;
  RawSocket peer = ConnectTo(listener);
  EXPECT_TRUE(client_->Start("127.0.0.1", listener.port()));
  EXPECT_TRUE(listener.NoneWaiting(100));
  EXPECT_EQ(events_.opened().size(), 1u);
  int length = 3;
  EXPECT_TRUE(client_->Send("abc", &length));
  EXPECT_EQ(peer.Read(7), Frame("abc"));
}

TEST_F(ClientTest, StartOnOtherEndpointDropsOldConnectionSilently) {
  RawListener first;
  RawListener second;
  RawSocket old_peer = ConnectTo(first);
  RawSocket new_peer = ConnectTo(second);
  EXPECT_TRUE(old_peer.SeesClose());
  EXPECT_EQ(events_.opened().size(), 2u);
  EXPECT_TRUE(events_.closed().empty());
  int length = 1;
  EXPECT_TRUE(client_->Send("n", &length));
  EXPECT_EQ(new_peer.Read(5), Frame("n"));
}

// The fault: a refusal reported as a failure, or retried in a tight loop.
TEST_F(ClientTest, RefusedConnectionIsRetriedWithoutEventUntilStop) {
  const std::uint16_t port = RefusedPort();
  ASSERT_TRUE(client_->Start("127.0.0.1", port));
  test::Pause(200);
  EXPECT_EQ(events_.failed(), 0);
  EXPECT_TRUE(events_.opened().empty());
  EXPECT_TRUE(client_->Stop());  // ends the attempts; a hang is the failure
  EXPECT_EQ(events_.failed(), 0);
  EXPECT_FALSE(client_->IsBoundTo("127.0.0.1", port));
}

TEST_F(ClientTest, RefusedConnectionSucceedsOnceThePortListens) {
  // Bind the port first, listen only later: until then connecting is refused.
  RawSocket listening(platform::SocketOpenTcp());
  ASSERT_EQ(platform::SocketBindLoopback(listening.get(), 0), 0);
  const std::uint16_t port = platform::SocketLocalPort(listening.get());
  ASSERT_TRUE(client_->Start("127.0.0.1", port));
  test::Pause(100);
  EXPECT_TRUE(events_.opened().empty());
  ASSERT_EQ(platform::SocketListen(listening.get(), 4), 0);
  EXPECT_TRUE(events_.WaitForOpened(1));
  EXPECT_EQ(events_.failed(), 0);
}

TEST_F(ClientTest, UnresolvableHostFailsExactlyOnce) {
  ASSERT_TRUE(client_->Start("no-such-host.invalid", 9));
  ASSERT_TRUE(WaitUntil([&] { return events_.failed() > 0; }));
  test::Pause(100);
  EXPECT_EQ(events_.failed(), 1);
  EXPECT_TRUE(events_.opened().empty());
  EXPECT_FALSE(client_->IsBoundTo("no-such-host.invalid", 9));  // socket released
  int length = 1;
  EXPECT_FALSE(client_->Send("x", &length));
}

TEST_F(ClientTest, LostConnectionIsReportedOnceAndNotRetried) {
  RawListener listener;
  RawSocket peer = ConnectTo(listener);
  IPipe* pipe = events_.opened()[0];
  peer.Reset();
  bool sent = true;
  for (int i = 0; i < 200 && sent; ++i) {
    int length = 1;
    sent = client_->Send("x", &length);
    if (sent) test::Pause(10);
  }
  EXPECT_FALSE(sent);
  ASSERT_EQ(events_.closed().size(), 1u);
  EXPECT_EQ(events_.closed()[0], pipe);
  // Idle now: no pipe, and no new connection attempt.
  int length = 5;
  EXPECT_FALSE(client_->Send("hello", &length));
  EXPECT_EQ(length, 5);
  EXPECT_TRUE(listener.NoneWaiting(100));
  EXPECT_EQ(events_.opened().size(), 1u);
}

TEST_F(ClientTest, IdleClientRefusesQuietly) {
  EXPECT_TRUE(client_->Stop());
  int length = 4;
  EXPECT_FALSE(client_->Send("abcd", &length));
  EXPECT_EQ(length, 4);
  EXPECT_FALSE(client_->ClosePipe(nullptr));
  EXPECT_TRUE(events_.opened().empty());
}

TEST_F(ClientTest, ClosePipeActsOnlyOnItsOwnPipe) {
  RawListener listener;
  RawSocket peer = ConnectTo(listener);
  Pipe stranger(platform::kInvalidSocket, nullptr);
  EXPECT_FALSE(client_->ClosePipe(&stranger));
  int length = 1;
  EXPECT_TRUE(client_->Send("k", &length));
  EXPECT_TRUE(client_->ClosePipe(events_.opened()[0]));
  EXPECT_TRUE(peer.SeesClose());
  EXPECT_FALSE(client_->Send("k", &length));
}

// Calls `action` from inside OnPipeOpened, on the connecting thread.
class ActingSubscriber : public EventRecorder {
 public:
  void OnPipeOpened(IPipe* pipe) override {
    EventRecorder::OnPipeOpened(pipe);
    if (action) action(pipe);
  }
  std::function<void(IPipe*)> action;
};

// The fault: Stop on the connecting thread joining itself (an exception or
// a deadlock).
TEST_F(ClientTest, StopFromInsideOnPipeOpenedDoesNotJoinItself) {
  RawListener listener;
  ActingSubscriber subscriber;
  std::atomic<bool> restarted{true};
  subscriber.action = [&](IPipe*) {
    client_->Stop();
    restarted = client_->Start("127.0.0.1", listener.port());
  };
  client_->SetSubscriber(&subscriber);
  ASSERT_TRUE(client_->Start("127.0.0.1", listener.port()));
  RawSocket peer = listener.Accept();
  ASSERT_TRUE(subscriber.WaitForOpened(1));
  EXPECT_TRUE(peer.SeesClose());
  EXPECT_TRUE(WaitUntil([&] { return !restarted; }));  // no Start on that thread
  EXPECT_TRUE(client_->Stop());                        // joins the connecting thread
  client_->SetSubscriber(&events_);
  RawSocket again = ConnectTo(listener);  // and the client works again
  EXPECT_TRUE(again.valid());
}

// A pipe subscriber that answers every frame from inside OnReceive, so that
// a lost connection is found on the pipe's own receiving thread.
class Replier : public IPipeSubscriber {
 public:
  explicit Replier(IPipe* pipe) : pipe_(pipe) {}
  bool OnReceive(const void*, int) override {
    for (int i = 0; i < 200; ++i) {
      if (pipe_->Send("r", 1) < 0) break;  // the client may delete the pipe here
      test::Pause(5);
    }
    done = true;
    return true;
  }
  std::atomic<bool> done{false};

 private:
  IPipe* pipe_;
};

TEST_F(ClientTest, ConnectionLostOnReceivingThreadStopsClientSafely) {
  RawListener listener;
  RawSocket peer = ConnectTo(listener);
  IPipe* pipe = events_.opened()[0];
  Replier replier(pipe);
  pipe->Subscribe(&replier);
  ASSERT_TRUE(peer.Write(Frame("q")));
  peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return replier.done.load(); }));
  EXPECT_EQ(events_.closed().size(), 1u);
  int length = 1;
  EXPECT_FALSE(client_->Send("x", &length));
  client_.reset();  // deletes the pipe that stopped itself, joining its thread
}

TEST_F(ClientTest, ConcurrentStopsBothReturn) {
  const std::uint16_t port = RefusedPort();
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(client_->Start("127.0.0.1", port));
    std::thread a([&] { client_->Stop(); });
    std::thread b([&] { client_->Stop(); });
    a.join();
    b.join();
  }
  EXPECT_EQ(events_.failed(), 0);
}

}  // namespace
}  // namespace NET
