// A transport client over the real network layer, against a raw TCP peer on
// loopback that sees and makes the exact bytes on the wire.
#include "transport/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "tests/support/raw_peer.h"
#include "tests/support/wait.h"
#include "transport/service.h"
#include "transport/testing/encrypted_frames.h"
#include "transport/testing/test_handler.h"

namespace Transport {
namespace {

using QuibexTest::LengthField;
using QuibexTest::RawListener;
using QuibexTest::RawSocket;
using test::EncryptedFrame;
using test::ReadFrame;
using test::TestHandler;

std::string Ciphertext(const std::string& message) {
  CipherBuffer body = EncryptBuffer(message.data(), static_cast<int>(message.size()));
  return std::string(reinterpret_cast<const char*>(body.get()), message.size());
}

std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 23);
  return out;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPassPhrase("client test phrase 7");
    ASSERT_TRUE(network_.Init());
    ASSERT_TRUE(transport_.Init(&network_));
    client_ = transport_.CreateClient();
    ASSERT_NE(client_, nullptr);
    client_->SetHandler(&handler_);
  }
  void TearDown() override {
    transport_.DestroyClient(client_);
    transport_.Shutdown();
    network_.Shutdown();
    ClearPassPhrase();
  }

  // Connects the client to the raw peer; the transport pipe, or null.
  IPipe* Connect() {
    if (!client_->Start("127.0.0.1", listener_.port())) return nullptr;
    peer_ = listener_.Accept();
    if (!peer_.valid() || !handler_.WaitForEvents(1)) return nullptr;
    return handler_.Current();
  }

  std::size_t PipeCountForTesting() {
    return dynamic_cast<ConnectionPoint*>(client_)->PipeCountForTesting();
  }
  bool RunCycle(int i);

  NET::Service network_;
  Service transport_;
  IClient* client_ = nullptr;
  TestHandler handler_;
  RawListener listener_;
  RawSocket peer_;
};

TEST_F(ClientTest, FramesOnTheWireAreLittleEndianLengthThenEncryptedBody) {
  IPipe* pipe = Connect();
  ASSERT_NE(pipe, nullptr);
  const std::string message = Pattern(300);
  EXPECT_EQ(pipe->Send(nullptr, 0), 0);
  EXPECT_EQ(pipe->Send(message.data(), 300), 300);
  EXPECT_EQ(pipe->Send(message.data(), 300), 300);

  std::string empty, first, second;
  ASSERT_TRUE(peer_.ReadExactly(4, &empty));
  EXPECT_EQ(empty, std::string(4, '\0'));
  ASSERT_TRUE(peer_.ReadExactly(304, &first));
  EXPECT_EQ(first.substr(0, 4), std::string("\x2C\x01\x00\x00", 4));
  EXPECT_EQ(first.substr(4), Ciphertext(message));
  ASSERT_TRUE(peer_.ReadExactly(304, &second));
  EXPECT_EQ(second, first);  // no cipher state runs from frame to frame
  EXPECT_TRUE(peer_.StaysQuiet(50));
}

TEST_F(ClientTest, PeerAddressOfLoopbackConnectionIs127001) {
  IPipe* pipe = Connect();
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(pipe->GetPeerAddress(), 0x7F000001u);
}

// How the raw peer cuts the byte stream: at fixed offsets (with a pause
// after each piece, so that the pieces arrive as segments of their own), or
// in chunks of a fixed size sent back to back.
struct SplitCase {
  const char* name;
  std::vector<std::size_t> cuts;
  std::size_t chunk;
};

void PrintTo(const SplitCase& split, std::ostream* out) { *out << split.name; }

class ClientSplitTest : public ClientTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ClientSplitTest, FramesReachHandlerAsWholeMessagesInOrder) {
  ASSERT_NE(Connect(), nullptr);
  const std::string big = Pattern(12000);  // longer than the first receive buffer
  const std::string stream =
      EncryptedFrame("alpha") + EncryptedFrame("") + EncryptedFrame(big) + EncryptedFrame("omega");
  const SplitCase& split = GetParam();

  std::size_t from = 0;
  for (std::size_t cut : split.cuts) {
    ASSERT_TRUE(peer_.Write(stream.substr(from, cut - from)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    from = cut;
  }
  const std::size_t chunk = split.chunk == 0 ? stream.size() : split.chunk;
  for (; from < stream.size(); from += chunk) ASSERT_TRUE(peer_.Write(stream.substr(from, chunk)));

  ASSERT_TRUE(handler_.WaitForMessages(3));
  EXPECT_EQ(handler_.Messages(), (std::vector<std::string>{"alpha", big, "omega"}));
}

// The stream: "alpha" at 0..8, the empty frame at 9..12, the big one from 13
// (body from 17), "omega" from 12017.
INSTANTIATE_TEST_SUITE_P(
    Splits, ClientSplitTest,
    ::testing::Values(SplitCase{"OneSegment", {}, 0}, SplitCase{"LengthFieldOneThenThree", {1}, 0},
                      SplitCase{"LengthFieldTwoThenTwo", {2, 4}, 0},
                      SplitCase{"EveryByteOfFirstFrame", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
                      SplitCase{"InsideEmptyFrameAndBigBody", {11, 15, 5000, 12019}, 0},
                      SplitCase{"SevenByteChunks", {}, 7}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST_F(ClientTest, LostConnectionIsReportedOnceAndItsPipeDeleted) {
  IPipe* pipe = Connect();
  ASSERT_NE(pipe, nullptr);
  // The receiving thread meets the closed peer and reports the loss; the
  // pipe is deleted then, so the test does not touch it again.
  peer_.Reset();
  ASSERT_TRUE(handler_.WaitForEvents(2));
  EXPECT_EQ(handler_.Events(), (std::vector<std::string>{"connected", "disconnected"}));
  EXPECT_EQ(handler_.disconnected, handler_.connected);
  EXPECT_EQ(PipeCountForTesting(), 0u);
}

// Threads and open descriptors of this process, where the system shows them.
struct ProcessCounts {
  bool known = false;
  std::size_t threads = 0;
  std::size_t descriptors = 0;
};

ProcessCounts CountProcess() {
  namespace fs = std::filesystem;
  ProcessCounts counts;
  std::error_code error;
  if (!fs::is_directory("/proc/self/task", error) || !fs::is_directory("/proc/self/fd", error)) {
    return counts;
  }
  for (auto it = fs::directory_iterator("/proc/self/task", error); !error && it != fs::end(it);
       it.increment(error)) {
    ++counts.threads;
  }
  for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::end(it);
       it.increment(error)) {
    ++counts.descriptors;
  }
  counts.known = !error;
  return counts;
}

// The peer side of one request per connection: read a frame, answer it with
// one frame, then wait until the client closes the connection. After the
// last one it stays alive until `release` is set, so that the test can count
// threads with it still there.
void ServeRequests(RawListener* listener, int count, std::atomic<int>* served,
                   std::shared_future<void> release) {
  for (int i = 0; i < count; ++i) {
    RawSocket connection = listener->Accept();
    std::string request;
    if (!ReadFrame(connection, &request)) return;
    if (!connection.Write(EncryptedFrame("reply " + std::to_string(i)))) return;
    if (!connection.SeesClose()) return;
    connection.Reset();
    served->fetch_add(1);
  }
  release.wait_for(std::chrono::seconds(60));
}

bool WaitForCount(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 2000 && value.load() != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return value.load() == expected;
}

// One request and its reply on a fresh connection, then Stop.
bool ClientTest::RunCycle(int i) {
  if (!client_->Start("127.0.0.1", listener_.port()) || !handler_.WaitForEvents(1)) return false;
  IPipe* pipe = handler_.Current();
  const std::string request = "request " + std::to_string(i);
  if (pipe == nullptr || pipe->Send(request.data(), static_cast<int>(request.size())) < 0) {
    return false;
  }
  if (!handler_.WaitForMessages(1)) return false;
  const bool replied = handler_.Messages()[0] == "reply " + std::to_string(i);
  client_->Stop();
  handler_.Clear();
  return replied && PipeCountForTesting() == 0;
}

TEST_F(ClientTest, RestartCyclesLeaveNoThreadSocketOrPipeBehind) {
  // About half a second natively, a few seconds under the sanitizers and
  // well under a minute under Wine.
  const int cycles = 1000;
  std::atomic<int> served{0};
  std::promise<void> release;
  std::thread peer(ServeRequests, &listener_, cycles, &served, release.get_future().share());

  // The first cycle also starts whatever the runtime starts lazily (the
  // thread sanitizer's own thread, for one), so counting begins after it.
  int completed = RunCycle(0) ? 1 : 0;
  EXPECT_TRUE(WaitForCount(served, completed));
  const ProcessCounts before = CountProcess();
  while (completed > 0 && completed < cycles && RunCycle(completed)) ++completed;
  EXPECT_EQ(completed, cycles);
  client_->Stop();
  EXPECT_TRUE(WaitForCount(served, completed));
  // Wine's own host descriptors rise and fall with the machine's load (see
  // below), so the counts are read again until they settle, for a bounded
  // time. A socket left behind per cycle never settles: the checks below
  // still catch it.
  ProcessCounts after;
  QuibexTest::WaitUntil([&] {
    after = CountProcess();
    return !after.known || (after.threads == before.threads &&
                            after.descriptors <= before.descriptors + cycles / 10);
  });
  release.set_value();
  peer.join();  // after a failed cycle, once its bounded waits have run out
  if (before.known && after.known) {
    EXPECT_EQ(after.threads, before.threads);
    // A socket left behind per cycle would add a thousand. Wine keeps a cache
    // of host descriptors for its handles that grows and shrinks by a few
    // dozen under load, so a small slack stays well below one per cycle.
    EXPECT_LE(after.descriptors, before.descriptors + cycles / 10);
  }
}

}  // namespace
}  // namespace Transport
