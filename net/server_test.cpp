#include "net/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/testing/loopback.h"
#include "net/testing/recorders.h"
#include "net/testing/threads.h"
#include "tests/support/raw_peer.h"
#include "tests/support/wait.h"

namespace NET {
namespace {

using QuibexTest::RawConnect;
using QuibexTest::RawSocket;
using QuibexTest::WaitUntil;
using test::EventRecorder;
using test::Frame;

class ServerTest : public test::SocketLibrary {
 protected:
  void TearDown() override {
    server_.reset();
    test::SocketLibrary::TearDown();
  }
  // A server listening on an ephemeral port.
  Server& Listen(std::uint32_t watch_interval_ms = kDefaultWatchIntervalMs) {
    server_ = std::make_unique<Server>(watch_interval_ms);
    server_->SetSubscriber(&events_);
    EXPECT_TRUE(server_->Start("ignored.host", 0));
    EXPECT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));
    return *server_;
  }
  // A raw client whose connection the server has announced.
  RawSocket Join() {
    const std::size_t opened = events_.opened().size();
    const std::size_t live = server_->LivePipeCountForTesting();
    RawSocket peer = RawConnect(server_->ListeningPort());
    EXPECT_TRUE(peer.valid());
    EXPECT_TRUE(events_.WaitForOpened(opened + 1));
    EXPECT_TRUE(WaitUntil([&] { return server_->LivePipeCountForTesting() == live + 1; }));
    return peer;
  }

  EventRecorder events_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, AcceptedConnectionsOpenOnePipeEachInOrder) {
  Listen();
  RawSocket first = Join();
  RawSocket second = Join();
  const std::vector<IPipe*> pipes = events_.opened();
  ASSERT_EQ(pipes.size(), 2u);
  EXPECT_NE(pipes[0], pipes[1]);
  EXPECT_EQ(pipes[0]->GetPeerAddress(), 0x7F000001u);
  // Each pipe is its own connection, in order of acceptance.
  EXPECT_EQ(pipes[0]->Send("1", 1), 1);
  EXPECT_EQ(pipes[1]->Send("2", 1), 1);
  EXPECT_EQ(first.Read(5), Frame("1"));
  EXPECT_EQ(second.Read(5), Frame("2"));
}

TEST_F(ServerTest, WatcherProbesLivePipesWithEmptyFrames) {
  Listen(50);
  RawSocket peer = Join();
  const std::string probe(4, '\0');
  EXPECT_EQ(peer.Read(12), probe + probe + probe);
  EXPECT_TRUE(events_.closed().empty());
}

// The fault: the watcher's empty frame went out beside a long frame that
// another thread was sending, and its four zero bytes landed inside that
// frame's body whenever the send was split (a peer slow to read).
TEST_F(ServerTest, ProbesNeverLandInsideAFrameOnItsWay) {
  Listen(1);
  RawSocket peer = Join();
  IPipe* pipe = events_.opened().back();
  std::string body(4 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(1 + i % 251);
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i) {
      if (pipe->Send(body.data(), static_cast<int>(body.size())) < 0) return;
    }
  });
  // Reads the three frames; a failed assertion returns early, and closing the
  // peer then ends the sender's blocked send so that it can be joined.
  auto read_frames = [&] {
    int frames = 0;
    while (frames < 3) {
      const std::string length = peer.Read(4);
      ASSERT_EQ(length.size(), 4u);
      if (length == std::string(4, '\0')) continue;  // a probe between frames
      ASSERT_EQ(length, QuibexTest::LengthField(static_cast<std::uint32_t>(body.size())));
      std::string received;
      while (received.size() < body.size()) {
        // Slow reads keep the sender's frame on its way for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string piece =
            peer.Read(std::min<std::size_t>(256 << 10, body.size() - received.size()));
        ASSERT_FALSE(piece.empty());
        received += piece;
      }
      ASSERT_TRUE(received == body) << "frame " << frames << " arrived changed";
      ++frames;
    }
  };
  read_frames();
  peer.Reset();
  sender.join();
}

// The fault: a connection whose peer had gone was found only by a failing
// probe, two watcher rounds later, and its pipe kept for another interval;
// with one request per connection the open descriptors grew without bound.
TEST_F(ServerTest, GonePeerIsReportedOnceAndItsPipeDeletedAtOnce) {
  Server& server = Listen();  // a 10 s watcher: no probe comes into it
  RawSocket peer = Join();
  IPipe* pipe = events_.opened()[0];
  peer.Reset();
  ASSERT_TRUE(events_.WaitForClosed(1));
  EXPECT_EQ(events_.closed()[0], pipe);
  EXPECT_TRUE(WaitUntil([&] {
    return server.LivePipeCountForTesting() == 0 && server.ClosedPipeCountForTesting() == 0;
  }));
  EXPECT_EQ(events_.closed().size(), 1u);
}

// A connection's receiving thread goes back to the server's pool when the
// connection ends: connections one after another need one thread, and Stop
// leaves none parked.
TEST_F(ServerTest, ConnectionsOneAfterAnotherReuseOneReceivingThread) {
  Server& server = Listen();
  for (int i = 0; i < 10; ++i) {
    RawSocket peer = Join();
    peer.Reset();
    ASSERT_TRUE(events_.WaitForClosed(static_cast<std::size_t>(i + 1)));
    ASSERT_TRUE(WaitUntil([&] {
      return server.LivePipeCountForTesting() == 0 && server.ClosedPipeCountForTesting() == 0;
    }));
    EXPECT_EQ(server.ReceivingThreadCountForTesting(), 1u) << i;
  }
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(server.ReceivingThreadCountForTesting(), 0u);
}

TEST_F(ServerTest, ClosePipeMovesOnlyALivePipe) {
  Server& server = Listen();
  RawSocket peer = Join();
  Pipe stranger(platform::kInvalidSocket, nullptr);
  EXPECT_FALSE(server.ClosePipe(nullptr));
  EXPECT_TRUE(server.ClosePipe(&stranger));
  EXPECT_EQ(server.LivePipeCountForTesting(), 1u);
  EXPECT_TRUE(server.ClosePipe(events_.opened()[0]));
  EXPECT_EQ(server.LivePipeCountForTesting(), 0u);
  EXPECT_TRUE(peer.SeesClose());
  // The watcher deletes it at once.
  EXPECT_TRUE(WaitUntil([&] { return server.ClosedPipeCountForTesting() == 0; }));
  EXPECT_TRUE(events_.closed().empty());  // the closer knows already
}

TEST_F(ServerTest, StopTellsEveryLivePipeAndLeavesNone) {
  Server& server = Listen();
  RawSocket first = Join();
  RawSocket second = Join();
  RawSocket third = Join();
  server.ClosePipe(events_.opened()[2]);
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(events_.closed(), (std::vector<IPipe*>{events_.opened()[0], events_.opened()[1]}));
  EXPECT_EQ(server.LivePipeCountForTesting(), 0u);
  EXPECT_EQ(server.ClosedPipeCountForTesting(), 0u);
  EXPECT_EQ(server.ListeningPort(), 0u);
  EXPECT_TRUE(first.SeesClose());
  EXPECT_TRUE(second.SeesClose());
  EXPECT_TRUE(third.SeesClose());
  // The accept that Stop woke is no failure to report.
  EXPECT_EQ(events_.failed(), 0);
  EXPECT_EQ(server.AcceptError(), 0);
}

TEST_F(ServerTest, RestartAfterStopAcceptsAgainWithTheSameWatcher) {
  Server& server = Listen();
  server.Stop();
  EXPECT_TRUE(server.IsWatcherRunningForTesting());
  ASSERT_TRUE(server.Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));
  RawSocket peer = Join();
  EXPECT_EQ(events_.opened().size(), 1u);
  EXPECT_TRUE(server.IsWatcherRunningForTesting());
}

TEST_F(ServerTest, PortInUseEndsAcceptingThoughStartSucceeded) {
  Server& first = Listen();
  Server second;
  EXPECT_TRUE(second.Start("", first.ListeningPort()));
  // Address in use here, access denied from Winsock's exclusive binding.
  EXPECT_TRUE(WaitUntil([&] { return second.AcceptError() != 0; }));
  EXPECT_TRUE(WaitUntil([&] { return !second.IsAcceptingForTesting(); }));
  EXPECT_EQ(second.ListeningPort(), 0u);
  EXPECT_TRUE(second.Stop());
}

// An accept seam: fails with each of `errors` in turn, then accepts.
class FailingAccept {
 public:
  explicit FailingAccept(std::vector<int> errors) : errors_(std::move(errors)) {}
  Server::SocketCalls Calls() {
    Server::SocketCalls calls;
    calls.accept = [this](platform::Socket listening, int* error) {
      const std::size_t call = calls_++;
      if (call < errors_.size()) {
        *error = errors_[call];
        return platform::kInvalidSocket;
      }
      return platform::SocketAccept(listening, error);
    };
    return calls;
  }
  std::size_t calls() const { return calls_; }

 private:
  const std::vector<int> errors_;
  std::atomic<std::size_t> calls_{0};
};

// The fault: one failed accept (a client had used up the descriptors)
// closed the listening socket for good, and nobody was told.
TEST_F(ServerTest, AcceptErrorsThatPassAreWaitedOutAndAcceptingGoesOn) {
  FailingAccept failing({platform::kErrTooManySockets, platform::kErrNoBuffers,
                         platform::kErrConnectionAborted, platform::kErrConnectionReset,
                         platform::kErrInterrupted, platform::kErrNetworkDown});
  server_ = std::make_unique<Server>();
  server_->SetSubscriber(&events_);
  server_->SetSocketCallsForTesting(failing.Calls());
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));
  RawSocket peer = Join();
  EXPECT_GE(failing.calls(), 7u);  // six failures, then the one that took the peer
  EXPECT_EQ(events_.failed(), 0);
  EXPECT_EQ(server_->AcceptError(), 0);
  EXPECT_NE(server_->ListeningPort(), 0u);
  server_.reset();  // before the seam goes
}

TEST_F(ServerTest, AnAcceptErrorThatStaysIsRetriedWithoutSpinningUntilStop) {
  FailingAccept failing(std::vector<int>(1000000, platform::kErrTooManySockets));
  server_ = std::make_unique<Server>();
  server_->SetSubscriber(&events_);
  server_->SetSocketCallsForTesting(failing.Calls());
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return failing.calls() >= 3; }));
  test::Pause(300);
  // A spinning loop would have made thousands of calls by now.
  EXPECT_LT(failing.calls(), 100u);
  EXPECT_TRUE(server_->Stop());  // wakes the wait
  EXPECT_EQ(events_.failed(), 0);
  server_.reset();
}

TEST_F(ServerTest, AnAcceptErrorThatCannotPassEndsAcceptingAndTellsTheSubscriber) {
  FailingAccept failing({platform::kErrNotSocket});
  server_ = std::make_unique<Server>();
  server_->SetSubscriber(&events_);
  server_->SetSocketCallsForTesting(failing.Calls());
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return events_.failed() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return !server_->IsAcceptingForTesting(); }));
  EXPECT_EQ(server_->ListeningPort(), 0u);
  EXPECT_EQ(server_->AcceptError(), platform::kErrNotSocket);
  EXPECT_TRUE(server_->Stop());
  EXPECT_EQ(events_.failed(), 1);
  // A new Start listens again.
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));
  EXPECT_EQ(server_->AcceptError(), 0);
  RawSocket peer = Join();
  server_.reset();
}

TEST_F(ServerTest, AConnectionWithoutNoDelayIsClosedAloneAndAcceptingGoesOn) {
  std::atomic<int> no_delay_calls{0};
  Server::SocketCalls calls;
  calls.set_no_delay = [&](platform::Socket s) {
    return no_delay_calls++ > 0 && platform::SocketSetNoDelay(s);
  };
  server_ = std::make_unique<Server>();
  server_->SetSubscriber(&events_);
  server_->SetSocketCallsForTesting(calls);
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));
  RawSocket refused = RawConnect(server_->ListeningPort());
  EXPECT_TRUE(refused.SeesClose());
  RawSocket peer = Join();
  EXPECT_EQ(events_.opened().size(), 1u);
  EXPECT_EQ(events_.failed(), 0);
  server_.reset();  // before the seam's counter goes
}

TEST_F(ServerTest, AcceptedPipesHoldPeersToTheServersFrameLimit) {
  server_ = std::make_unique<Server>();
  server_->SetSubscriber(&events_);
  server_->SetMaxFrameLength(10);
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));
  RawSocket peer = Join();
  ASSERT_TRUE(peer.Write(QuibexTest::LengthField(11) + "eleven byte"));
  EXPECT_TRUE(peer.SeesClose());
  EXPECT_TRUE(events_.WaitForClosed(1));
}

TEST_F(ServerTest, BacklogIsTakenOnlyWhileStopped) {
  server_ = std::make_unique<Server>();
  EXPECT_TRUE(server_->SetBacklog(5));
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));
  EXPECT_FALSE(server_->SetBacklog(7));
  server_->Stop();
  EXPECT_TRUE(server_->SetBacklog(7));
}

// The fault: destroying a server waits out the watcher's 10 s sleep.
TEST_F(ServerTest, DestroyingWithDefaultIntervalDoesNotWaitForWatcher) {
  Listen();
  RawSocket peer = Join();
  const auto before = std::chrono::steady_clock::now();
  server_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_TRUE(peer.SeesClose());
}

// The fault: the watcher probing, or Stop deleting, a pipe that another
// thread is closing or has had deleted. Meant for the sanitizer builds.
TEST_F(ServerTest, ProbesClosesAndStopsOverlapSafely) {
  Server& server = Listen(2);
  for (int round = 0; round < 5; ++round) {
    const std::size_t first = events_.opened().size();
    std::vector<RawSocket> peers;
    for (int i = 0; i < 16; ++i) peers.push_back(Join());
    const std::vector<IPipe*> all = events_.opened();
    const std::vector<IPipe*> pipes(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    for (std::size_t i = 0; i < peers.size(); i += 2) peers[i].Reset();  // found by probes
    std::thread closer([&] {
      for (IPipe* pipe : pipes) server.ClosePipe(pipe);  // some already deleted: only compared
    });
    test::Pause(round);
    EXPECT_TRUE(server.Stop());
    closer.join();
    EXPECT_EQ(server.LivePipeCountForTesting(), 0u);
    EXPECT_EQ(server.ClosedPipeCountForTesting(), 0u);
    ASSERT_TRUE(server.Start("", 0));
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));
  }
}

// Subscribes one echoing subscriber to every pipe the server opens.
class EchoServerSubscriber : public EventRecorder {
 public:
  class Echo : public IPipeSubscriber {
   public:
    explicit Echo(IPipe* pipe) : pipe_(pipe) {}
    bool OnReceive(const void* data, int length) override {
      ++frames;
      pipe_->Send(data, length);
      return true;
    }
    std::atomic<int> frames{0};

   private:
    IPipe* pipe_;
  };

  void OnPipeOpened(IPipe* pipe) override {
    auto echo = std::make_unique<Echo>(pipe);
    pipe->Subscribe(echo.get());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      echoes_[pipe] = std::move(echo);
    }
    EventRecorder::OnPipeOpened(pipe);
  }
  void OnPipeClosed(IPipe* pipe) override {
    std::unique_ptr<Echo> echo;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = echoes_.find(pipe);
      if (it != echoes_.end()) {
        echo = std::move(it->second);
        echoes_.erase(it);
      }
    }
    if (echo) {
      pipe->Unsubscribe(echo.get());
      frames_of_closed += echo->frames;
    }
    EventRecorder::OnPipeClosed(pipe);
  }
  std::atomic<int> frames_of_closed{0};

 private:
  std::mutex mutex_;
  std::map<IPipe*, std::unique_ptr<Echo>> echoes_;
};

TEST_F(ServerTest, TwoHundredClientsEachGetTheirOwnFramesBack) {
  constexpr int kClients = 200;
  const int threads_before = test::ThreadBaseline();
  EchoServerSubscriber echo;
  // A probe round is an empty frame on every live pipe; on a loaded machine
  // under Wine the test can outlast the default interval, and the peers read
  // only the echoes.
  server_ = std::make_unique<Server>(10u * 60u * 1000u);
  server_->SetSubscriber(&echo);
  ASSERT_TRUE(server_->SetBacklog(kClients));  // no connection waits for a SYN retry
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));

  std::vector<RawSocket> peers;
  for (int i = 0; i < kClients; ++i) {
    peers.push_back(RawConnect(server_->ListeningPort()));
    ASSERT_TRUE(peers.back().valid()) << i;
  }
  ASSERT_TRUE(echo.WaitForOpened(kClients));
  ASSERT_TRUE(WaitUntil([&] { return server_->LivePipeCountForTesting() == kClients; }));
  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(peers[i].Write(Frame("client " + std::to_string(i))));
  }
  for (int i = 0; i < kClients; ++i) {
    const std::string expected = Frame("client " + std::to_string(i));
    EXPECT_EQ(peers[i].Read(expected.size()), expected) << i;
  }
  EXPECT_TRUE(server_->Stop());
  EXPECT_EQ(echo.closed().size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(echo.frames_of_closed, kClients);  // one frame each, to its own subscriber
  EXPECT_EQ(server_->LivePipeCountForTesting(), 0u);
  EXPECT_EQ(server_->ClosedPipeCountForTesting(), 0u);
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(peers[i].SeesClose()) << i;
  if (threads_before > 0) {
    // Stop joined every receiving thread and the accepting thread; only the
    // watcher runs until the server is destroyed.
    EXPECT_LE(test::ThreadCount(), threads_before + 1);
    server_.reset();
    EXPECT_TRUE(WaitUntil([&] { return test::ThreadCount() <= threads_before; }));
  }
}

// Subscribes its frame recorder to every pipe it hears of, but only after a
// pause inside OnPipeOpened, as a slow subscriber would.
class SlowSubscriber : public EventRecorder {
 public:
  void OnPipeOpened(IPipe* pipe) override {
    test::Pause(100);
    pipe->Subscribe(&frames);
    EventRecorder::OnPipeOpened(pipe);
  }
  test::FrameRecorder frames;
};

// The fault: the accepted pipe's receiving thread ran before the subscriber
// was in place, so a frame that the client sent at once was dropped.
TEST_F(ServerTest, FrameSentAtOnceReachesSubscriberThatIsSlowToAttach) {
  SlowSubscriber slow;
  server_ = std::make_unique<Server>();
  server_->SetSubscriber(&slow);
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));
  RawSocket peer = RawConnect(server_->ListeningPort());
  ASSERT_TRUE(peer.Write(Frame("first")));
  ASSERT_TRUE(slow.frames.WaitForFrames(1));
  EXPECT_EQ(slow.frames.frames()[0], "first");
  server_.reset();  // before its subscriber goes
}

// Stops the server from inside OnPipeOpened, on the accepting thread.
class StoppingSubscriber : public EventRecorder {
 public:
  void OnPipeOpened(IPipe* pipe) override {
    EventRecorder::OnPipeOpened(pipe);
    pipe->Subscribe(&frames);
    server->Stop();
  }
  Server* server = nullptr;
  test::FrameRecorder frames;
};

TEST_F(ServerTest, StopFromInsideOnPipeOpenedClosesTheNewPipeSafely) {
  StoppingSubscriber stopper;
  server_ = std::make_unique<Server>();
  stopper.server = server_.get();
  server_->SetSubscriber(&stopper);
  ASSERT_TRUE(server_->Start("", 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->ListeningPort() != 0; }));
  RawSocket peer = RawConnect(server_->ListeningPort());
  ASSERT_TRUE(peer.Write(Frame("hello")));
  ASSERT_TRUE(stopper.WaitForClosed(1));
  EXPECT_EQ(stopper.closed(), stopper.opened());
  EXPECT_TRUE(peer.SeesClose());
  EXPECT_FALSE(
      WaitUntil([&] { return stopper.frames.count() > 0; }, std::chrono::milliseconds(50)));
  server_.reset();  // deletes the pipe that the Stop on its announcer left
}

}  // namespace
}  // namespace NET
