#include "net/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/lookup.h"
#include "net/service.h"
#include "net/testing/loopback.h"
#include "net/testing/recorders.h"
#include "net/testing/threads.h"
#include "platform/host_lookup.h"
#include "tests/support/raw_peer.h"
#include "tests/support/wait.h"

namespace NET {
namespace {

using QuibexTest::RawListener;
using QuibexTest::RawSocket;
using QuibexTest::WaitUntil;
using test::EventRecorder;
using test::Frame;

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
  // Found by the failing send or by the receiving thread, whichever came
  // first; the client stops itself right after telling the subscriber.
  ASSERT_TRUE(events_.WaitForClosed(1));
  EXPECT_EQ(events_.closed()[0], pipe);
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsBoundTo("127.0.0.1", listener.port()); }));
  EXPECT_EQ(events_.closed().size(), 1u);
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

// The fault: a peer that closed without replying, or a foreign service on
// the port that answered with something that is not a frame, was noticed
// only by the next send; the request waited for its whole reply time.
TEST_F(ClientTest, PeerThatEndsTheConnectionUnaskedIsReportedLost) {
  struct Case {
    const char* name;
    std::string answer;  // written before the peer closes
  };
  const Case cases[] = {
      {"ClosesWithoutReply", ""},
      {"AnswersWithANonFrame", "HTTP/1.0 400 Bad Request\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener listener;
    const std::size_t closed = events_.closed().size();
    RawSocket peer = ConnectTo(listener);
    IPipe* pipe = events_.opened().back();
    if (!c.answer.empty()) {
      ASSERT_TRUE(peer.Write(c.answer));
    }
    peer.Reset();
    ASSERT_TRUE(events_.WaitForClosed(closed + 1));
    EXPECT_EQ(events_.closed().back(), pipe);
    // Stopped by itself right after telling: idle, and it does not reconnect.
    EXPECT_TRUE(WaitUntil([&] { return !client_->IsBoundTo("127.0.0.1", listener.port()); }));
    int length = 1;
    EXPECT_FALSE(client_->Send("x", &length));
    EXPECT_TRUE(listener.NoneWaiting(50));
  }
}

// Asks the client something from inside every delivery, on the receiving
// thread, as a subscriber that calls back into the client does.
class AskingSubscriber : public IPipeSubscriber {
 public:
  explicit AskingSubscriber(Client* client) : client_(client) {}
  bool OnReceive(const void*, int) override {
    client_->IsBoundTo("127.0.0.1", 0);
    ++answered;
    return true;
  }
  std::atomic<int> answered{0};

 private:
  Client* client_;
};

// The fault: Client::Send held the client's lock across the pipe's Send, so
// a subscriber that called into the client during a delivery waited for a
// send blocked on a peer that did not read (and a loss found then deadlocked
// the Stop that joined the receiving thread).
TEST_F(ClientTest, SendHoldsNoLockThatSubscribersNeed) {
  RawListener listener;
  RawSocket peer = ConnectTo(listener);
  AskingSubscriber asker(client_.get());
  events_.opened()[0]->Subscribe(&asker);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    // Longer than both socket buffers: blocks while the peer does not read.
    const std::string big(32u << 20, 'b');
    int length = static_cast<int>(big.size());
    client_->Send(big.data(), &length);
    sent = true;
  });
  test::Pause(200);
  ASSERT_TRUE(peer.Write(Frame("question")));
  EXPECT_TRUE(WaitUntil([&] { return asker.answered == 1; }));
  EXPECT_FALSE(sent);
  peer.Reset();  // the blocked send fails; the client stops itself
  sender.join();
  EXPECT_TRUE(events_.WaitForClosed(1));
  client_.reset();
}

// A resolver that blocks until the test releases it.
struct BlockingResolver {
  static bool Resolve(const std::string&, std::uint32_t* address) {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [] { return released; });
    *address = 0x0100007F;  // 127.0.0.1 in network byte order
    return true;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  static bool WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, QuibexTest::kPatience, [count] { return entered >= count; });
  }
  static std::mutex mutex;
  static std::condition_variable changed;
  static int entered;
  static bool released;
};
std::mutex BlockingResolver::mutex;
std::condition_variable BlockingResolver::changed;
int BlockingResolver::entered = 0;
bool BlockingResolver::released = false;

// Runs `call` on a thread of its own; true if it returned within the
// patience bound. The thread is joined either way.
bool ReturnsWhileResolverBlocks(const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread caller([&] {
    call();
    done = true;
  });
  const bool returned = WaitUntil([&] { return done.load(); }, std::chrono::milliseconds(5000));
  BlockingResolver::Release();  // so that the join below cannot hang
  caller.join();
  return returned;
}

// The fault: the connecting thread resolved the host itself, and Stop
// waited for it as long as the resolver took (9.9 s where it never answers).
TEST_F(ClientTest, StopAndServiceShutdownDoNotWaitForTheResolver) {
  const platform::ResolveFunction before =
      platform::ReplaceResolverForTesting(&BlockingResolver::Resolve);
  RawListener listener;
  ASSERT_TRUE(client_->Start("ad.server.example", listener.port()));
  ASSERT_TRUE(BlockingResolver::WaitEntered(1));
  EXPECT_TRUE(ReturnsWhileResolverBlocks([&] { client_->Stop(); }));
  EXPECT_EQ(events_.failed(), 0);
  EXPECT_TRUE(WaitForLookups(static_cast<int>(QuibexTest::kPatience.count())));

  // A service shuts down with a lookup still with the resolver.
  {
    std::lock_guard<std::mutex> lock(BlockingResolver::mutex);
    BlockingResolver::released = false;
  }
  {
    Service service;
    ASSERT_TRUE(service.Init());
    IClient* client = service.CreateClient();
    client->SetSubscriber(&events_);
    ASSERT_TRUE(client->Start("ad.server.example", listener.port()));
    ASSERT_TRUE(BlockingResolver::WaitEntered(2));
    EXPECT_TRUE(ReturnsWhileResolverBlocks([&] { service.Shutdown(); }));
  }
  // The abandoned lookup ends by itself once the resolver answers.
  EXPECT_TRUE(WaitForLookups(static_cast<int>(QuibexTest::kPatience.count())));
  EXPECT_EQ(RunningLookupsForTesting(), 0);
  EXPECT_TRUE(listener.NoneWaiting(50));  // nobody connected after all
  platform::ReplaceResolverForTesting(before);
}

}  // namespace
}  // namespace NET
