#include "net/pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net/testing/loopback.h"
#include "net/testing/recorders.h"
#include "net/testing/threads.h"
#include "platform/clock.h"
#include "tests/support/raw_peer.h"
#include "tests/support/wait.h"

namespace NET {
namespace {

using QuibexTest::LengthField;
using QuibexTest::WaitUntil;
using test::ConnectedPair;
using test::Frame;
using test::FrameRecorder;

// Counts lost connections; like a server, closes the pipe when told.
class Keeper : public IConnectionKeeper {
 public:
  void OnPipeOpened(IPipe*) override {}
  void OnPipeLost(IPipe* pipe) override {
    last = pipe;
    ++lost;
    if (Pipe* pipe_to_close = closes.load()) pipe_to_close->Close();
  }
  std::atomic<int> lost{0};
  std::atomic<IPipe*> last{nullptr};
  // Set by the test thread while the receiving thread may already report.
  std::atomic<Pipe*> closes{nullptr};
};

class PipeTest : public test::SocketLibrary {
 protected:
  void SetUp() override {
    test::SocketLibrary::SetUp();
    pair_ = test::Connect();
    // The raw peer sends each chunk as its own segment; our end keeps Nagle's
    // algorithm, as a client's socket does.
    platform::SocketSetNoDelay(pair_.peer.get());
  }
  void TearDown() override {
    pipe_.reset();
    pair_ = ConnectedPair();
    test::SocketLibrary::TearDown();
  }
  // A started pipe that owns our end of the connection.
  Pipe& StartPipe() {
    pipe_ = std::make_unique<Pipe>(pair_.ours.Release(), &keeper_);
    EXPECT_TRUE(pipe_->Start());
    pipe_->Subscribe(&recorder_);
    pipe_->Announced();
    return *pipe_;
  }

  ConnectedPair pair_;
  Keeper keeper_;
  FrameRecorder recorder_;
  std::unique_ptr<Pipe> pipe_;
};

TEST_F(PipeTest, SendBeforeStartAndAfterCloseWritesNothing) {
  {
    Pipe never_started(pair_.ours.get(), &keeper_);
    EXPECT_EQ(never_started.Send("abc", 3), -1);
  }  // leaves the socket to its maker
  Pipe& pipe = StartPipe();
  pipe.Close();
  EXPECT_EQ(pipe.Send("abc", 3), -1);
  std::string before_close;
  EXPECT_TRUE(pair_.peer.SeesClose(&before_close));
  EXPECT_EQ(before_close, "");
  EXPECT_EQ(keeper_.lost, 0);
}

TEST_F(PipeTest, SendWritesLittleEndianLengthThenBody) {
  Pipe& pipe = StartPipe();
  const std::string body300(300, 'b');
  struct Case {
    const char* data;
    int length;
    std::string wire;
  } cases[] = {
      {nullptr, 0, std::string("\0\0\0\0", 4)},
      {body300.data(), 300, std::string("\x2C\x01\0\0", 4) + body300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(pipe.Send(c.data, c.length), c.length);
    EXPECT_EQ(pair_.peer.Read(c.wire.size()), c.wire);
  }
  EXPECT_TRUE(pair_.peer.StaysQuiet(50));
}

TEST_F(PipeTest, SendRefusesBodiesThePeerWouldReject) {
  Pipe& pipe = StartPipe();
  EXPECT_EQ(pipe.Send("x", -1), -1);
  EXPECT_EQ(pipe.Send(nullptr, 5), -1);
  // Refused before anything is read from `data`, which is far shorter.
  EXPECT_EQ(pipe.Send("x", static_cast<int>(kMaxFrameLength) + 1), -1);
  EXPECT_TRUE(pair_.peer.StaysQuiet(50));
}

struct ReceiveCase {
  const char* name;
  std::vector<std::string> chunks;  // each written as its own segment
  std::vector<std::string> frames;  // the bodies that must be delivered
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class PipeReceiveTest : public PipeTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(PipeReceiveTest, CutsFramesOutOfTheStream) {
  StartPipe();
  for (const std::string& chunk : GetParam().chunks) {
    ASSERT_TRUE(pair_.peer.Write(chunk));
    test::Pause(20);
  }
  ASSERT_TRUE(recorder_.WaitForFrames(GetParam().frames.size()));
  test::Pause(20);  // nothing more may follow
  EXPECT_EQ(recorder_.frames(), GetParam().frames);
}

const std::string kLong(12000, 'L');

INSTANTIATE_TEST_SUITE_P(
    Streams, PipeReceiveTest,
    ::testing::Values(
        ReceiveCase{
            "LengthInOneThenThreeBytes", {"\x05", std::string("\0\0\0", 3), "hello"}, {"hello"}},
        ReceiveCase{"BodyInPieces", {LengthField(6) + "ab", "cd", "ef"}, {"abcdef"}},
        ReceiveCase{"SeveralFramesInOneSegment",
                    {Frame("one") + Frame("two") + Frame("three")},
                    {"one", "two", "three"}},
        ReceiveCase{"EmptyFrameDeliversNothing", {Frame("") + Frame(""), Frame("x")}, {"x"}},
        ReceiveCase{"LongBodyThenShorterOne", {Frame(kLong), Frame("short")}, {kLong, "short"}}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return info.param.name; });

// The fault: a length from the wire taken as an allocation size. Under the
// address sanitizer an allocation of 4 GiB fails the run.
TEST_F(PipeTest, FrameAboveLimitIsReportedLostWithoutAllocating) {
  const std::uint32_t lengths[] = {kMaxFrameLength + 1, 0xFFFFFFFFu};
  for (std::uint32_t length : lengths) {
    SCOPED_TRACE(length);
    ConnectedPair pair = test::Connect();
    FrameRecorder recorder;
    Keeper keeper;
    Pipe pipe(pair.ours.Release(), &keeper);
    ASSERT_TRUE(pipe.Start());
    pipe.Subscribe(&recorder);
    pipe.Announced();
    ASSERT_TRUE(pair.peer.Write(LengthField(length) + "some bytes of the body"));
    EXPECT_TRUE(pair.peer.SeesClose());
    EXPECT_TRUE(WaitUntil([&] { return !pipe.IsReceivingForTesting(); }));
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(keeper.lost, 1);
    EXPECT_LE(pipe.ReceiveCapacityForTesting(), kInitialReceiveBuffer);
  }
}

TEST_F(PipeTest, APipesOwnFrameLimitTakesAFrameAtItAndDropsOneAbove) {
  ConnectedPair pair = test::Connect();
  FrameRecorder recorder;
  Keeper keeper;
  Pipe pipe(pair.ours.Release(), &keeper, 100);
  ASSERT_TRUE(pipe.Start());
  pipe.Subscribe(&recorder);
  pipe.Announced();
  const std::string at_limit(100, 'a');
  ASSERT_TRUE(pair.peer.Write(Frame(at_limit)));
  ASSERT_TRUE(recorder.WaitForFrames(1));
  EXPECT_EQ(recorder.frames()[0], at_limit);
  ASSERT_TRUE(pair.peer.Write(LengthField(101) + "some bytes of the body"));
  EXPECT_TRUE(pair.peer.SeesClose());
  EXPECT_TRUE(WaitUntil([&] { return keeper.lost == 1; }));
  EXPECT_EQ(recorder.count(), 1u);
}

// The fault: the announced length was allocated before its bytes came, so
// a peer that sends only a length made the pipe take 48 MiB at once.
TEST_F(PipeTest, ReceiveBufferGrowsOnlyWithTheBytesThatArrive) {
  Pipe& pipe = StartPipe();
  const std::string part(30000, 'p');
  ASSERT_TRUE(pair_.peer.Write(LengthField(48u << 20) + part));
  ASSERT_TRUE(WaitUntil([&] { return pipe.ReceiveCapacityForTesting() > kInitialReceiveBuffer; }));
  test::Pause(50);
  EXPECT_LT(pipe.ReceiveCapacityForTesting(), 4u * part.size());
  // A whole long frame still arrives whole, the part before it included.
  const std::string rest((48u << 20) - part.size(), 'r');
  ASSERT_TRUE(pair_.peer.Write(rest));
  ASSERT_TRUE(recorder_.WaitForFrames(1));
  const std::string frame = recorder_.frames()[0];
  EXPECT_EQ(frame.size(), 48u << 20);
  EXPECT_EQ(frame.substr(0, part.size()), part);
  EXPECT_EQ(frame.substr(part.size()), rest);
  EXPECT_EQ(pipe.ReceiveCapacityForTesting(), 48u << 20);
}

// The fault: an end seen by the receiving thread (the peer closed, a receive
// failed) was told to nobody, so the keeper learned of it only at a later
// send. Frames before the end are delivered first.
TEST_F(PipeTest, PeerThatClosesIsReportedLostOnceAfterItsLastFrame) {
  Pipe& pipe = StartPipe();
  keeper_.closes = &pipe;
  ASSERT_TRUE(pair_.peer.Write(Frame("reply")));
  pair_.peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return keeper_.lost == 1; }));
  EXPECT_EQ(recorder_.frames(), std::vector<std::string>{"reply"});
  EXPECT_EQ(keeper_.last.load(), static_cast<IPipe*>(&pipe));
  EXPECT_TRUE(WaitUntil([&] { return !pipe.IsReceivingForTesting(); }));
  EXPECT_EQ(pipe.Send("x", 1), -1);
  EXPECT_EQ(keeper_.lost, 1);
}

TEST_F(PipeTest, NothingIsReceivedBeforeTheAnnouncement) {
  Pipe pipe(pair_.ours.Release(), &keeper_);
  ASSERT_TRUE(pipe.Start());
  ASSERT_TRUE(pair_.peer.Write(Frame("early")));
  test::Pause(50);  // the frame waits in the socket meanwhile
  pipe.Subscribe(&recorder_);
  EXPECT_EQ(recorder_.count(), 0u);
  pipe.Announced();
  ASSERT_TRUE(recorder_.WaitForFrames(1));
  EXPECT_EQ(recorder_.frames()[0], "early");
}

// The fault: the length and the body went out in two sends, so on a socket
// that keeps Nagle's algorithm the body waited for the peer's delayed
// acknowledgement of the length (about 40 ms per request on Linux).
TEST_F(PipeTest, EachFrameLeavesInOneSegment) {
  QuibexTest::RawListener listener;
  pair_.ours = QuibexTest::RawConnect(listener.port(), /*keep_nagle=*/true);
  pair_.peer = listener.Accept();
  ASSERT_TRUE(pair_.ours.valid() && pair_.peer.valid());
  Pipe& pipe = StartPipe();
  const std::string body(100, 'b');
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(pipe.Send(body.data(), 100), 100);
    ASSERT_EQ(platform::SocketWaitReadable(pair_.peer.get(), 15000), 1);
    test::Pause(5);  // a body held back would still be missing after this
    char got[256];
    int error = 0;
    ASSERT_EQ(platform::SocketRecv(pair_.peer.get(), got, sizeof got, &error), 104);
    EXPECT_EQ(std::string(got, 104), Frame(body));
    // A reply, as the protocol's peer sends one, so that the exchange is a
    // request and its answer each time.
    ASSERT_TRUE(pair_.peer.Write(Frame("ok")));
    ASSERT_TRUE(recorder_.WaitForFrames(static_cast<std::size_t>(i) + 1));
  }
}

TEST_F(PipeTest, SendToGonePeerReportsLossOnce) {
  Pipe& pipe = StartPipe();
  keeper_.closes = &pipe;
  pair_.peer.Reset();
  // The first sends may still be taken; the peer's reset fails a later one.
  int result = 0;
  for (int i = 0; i < 200 && result >= 0; ++i) {
    result = pipe.Send("x", 1);
    if (result >= 0) test::Pause(10);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(keeper_.lost, 1);
  EXPECT_EQ(keeper_.last.load(), static_cast<IPipe*>(&pipe));
  EXPECT_EQ(pipe.Send("x", 1), -1);
  EXPECT_EQ(keeper_.lost, 1);
}

TEST_F(PipeTest, SendFailingOtherwiseDoesNotTellKeeper) {
  // A number that names no socket: the send fails with "not a socket".
  const platform::Socket no_socket = 0x7FFFFFF0;
  Pipe pipe(no_socket, &keeper_);
  ASSERT_TRUE(pipe.Start());
  EXPECT_EQ(pipe.Send("x", 1), -1);
  EXPECT_EQ(keeper_.lost, 0);
}

TEST_F(PipeTest, PeerAddressIsLoopbackUntilClosed) {
  Pipe& pipe = StartPipe();
  EXPECT_EQ(pipe.GetPeerAddress(), 0x7F000001u);
  pipe.Close();
  EXPECT_EQ(pipe.GetPeerAddress(), 0u);
}

TEST_F(PipeTest, TimeSinceCloseCountsFromTheFirstClose) {
  Pipe not_started(pair_.ours.get(), &keeper_);
  EXPECT_EQ(not_started.TimeSinceClose(platform::TickCount()), 0u);
  EXPECT_TRUE(not_started.Close());  // not open: the close time stays unset
  EXPECT_EQ(not_started.TimeSinceClose(platform::TickCount() + 1000), 0u);

  Pipe& pipe = StartPipe();
  EXPECT_TRUE(pipe.Start());  // open already: no second thread
  EXPECT_EQ(pipe.TimeSinceClose(platform::TickCount() + 1000), 0u);
  const std::uint32_t before = platform::TickCount();
  pipe.Close();
  const std::uint32_t after = platform::TickCount();
  const unsigned since = pipe.TimeSinceClose(after + 1000);
  EXPECT_GE(since, 1000u);
  EXPECT_LE(since, 1000u + (after - before) + 1);
  EXPECT_TRUE(pipe.Close());
  EXPECT_EQ(pipe.TimeSinceClose(after + 1000), since);
  EXPECT_EQ(pipe.TimeSinceClose(before - 1), 0u);  // `now` before the close: wrapped
}

TEST_F(PipeTest, CloseWakesBlockedReceiveAndReleasesSocket) {
  Pipe& pipe = StartPipe();
  ASSERT_TRUE(WaitUntil([&] { return pipe.IsReceivingForTesting(); }));
  EXPECT_TRUE(pipe.Close());  // a hang here is the failure
  EXPECT_FALSE(pipe.IsReceivingForTesting());
  EXPECT_TRUE(pair_.peer.SeesClose());
}

// A subscriber that closes its pipe from inside the delivery, as a keeper
// does when a reply sent from OnReceive finds the connection lost.
class ClosingSubscriber : public IPipeSubscriber {
 public:
  bool OnReceive(const void*, int) override {
    pipe->Close();
    ++calls;
    return true;
  }
  Pipe* pipe = nullptr;
  std::atomic<int> calls{0};
};

TEST_F(PipeTest, CloseFromInsideDeliveryNeitherDeadlocksNorLeaksThread) {
  Pipe& pipe = StartPipe();
  ClosingSubscriber closer;
  closer.pipe = &pipe;
  pipe.Subscribe(&closer);
  ASSERT_TRUE(pair_.peer.Write(Frame("bye") + Frame("never")));
  ASSERT_TRUE(WaitUntil([&] { return closer.calls == 1; }));
  EXPECT_TRUE(pair_.peer.SeesClose());
  EXPECT_TRUE(WaitUntil([&] { return !pipe.IsReceivingForTesting(); }));
  EXPECT_EQ(recorder_.frames(), std::vector<std::string>{"bye"});
  pipe_.reset();  // joins the thread left by the Close on it
}

}  // namespace
}  // namespace NET
