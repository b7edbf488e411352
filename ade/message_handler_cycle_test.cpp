// Many request cycles through one message handler leave the process's
// threads, descriptors and heap where they were. This program replaces the
// global allocation functions to count the heap in use, so it holds nothing
// but this test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "ade/message_handler.h"
#include "ade/testing/test_ad_server.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "tests/support/wait.h"
#include "transport/service.h"

namespace {

std::atomic<long long> heap_bytes{0};

// Each block carries its size in front, padded to keep the alignment that
// operator new promises.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  heap_bytes += static_cast<long long>(size);
  return static_cast<char*>(block) + kHeader;
}

void Free(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  heap_bytes -= static_cast<long long>(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace ADE {
namespace {

using std::chrono::milliseconds;

// Entries of a /proc/self folder, or -1 where there is none.
int CountEntries(const char* folder) {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return error || count == 0 ? -1 : count;
}

class CountingHandler : public MessageHandler {
 public:
  using MessageHandler::MessageHandler;
  ~CountingHandler() override { Stop(); }
  std::atomic<int> replies{0};
  std::atomic<int> failures{0};

 protected:
  void HandleReply(Message*) override { ++replies; }
  void HandleFailure(Message*) override { ++failures; }
  bool PrepareRequest(Message*) override { return true; }
};

Message* Request() {
  auto* request = new Message(kFileKind, "", "APP", kProtocolVersion);
  request->contentName = "cycle";
  request->Serialize();
  return request;
}

constexpr int kCycles = 1000;

TEST(MessageHandlerCycleTest, ThousandCyclesLeaveThreadsDescriptorsAndHeapWhereTheyWere) {
  Transport::SetPassPhrase("cycle test phrase");
  NET::Service network;
  ASSERT_TRUE(network.Init());
  Transport::Service transport;
  ASSERT_TRUE(transport.Init(&network));
  test::TestAdServer server;
  ASSERT_TRUE(server.Start());
  server.KeepRequests(false);
  // A message of the server's own: the request's bytes sent back are no reply.
  Message reply(kFileKind, "", "SERVER", kProtocolVersion);
  reply.contentName = "cycle";
  server.SetDefaultAnswer(test::ReplyWith(reply));

  MessageHandlerTimings timings;
  timings.poll_period = milliseconds(1);
  timings.local_connect_polls = 2000;
  // Short enough that a request frame lost by the server costs little.
  timings.reply_polls = 300;
  CountingHandler handler(timings);
  ASSERT_TRUE(handler.Start(&transport, "", 0, "127.0.0.1", server.port()));

  int done = 0;
  auto cycles = [&](int count) {
    for (int i = 0; i < count; ++i) {
      if (!handler.PostRequest(Request())) return false;
      ++done;
      if (!QuibexTest::WaitUntil([&] { return handler.replies + handler.failures >= done; })) {
        return false;
      }
    }
    // The server lets go of a connection only once it has found it closed.
    return QuibexTest::WaitUntil([&] { return server.LiveConnectionCount() == 0; });
  };
  // Warm-up: lazily made buffers and the server's connection objects.
  ASSERT_TRUE(cycles(20));
  const int threads = CountEntries("/proc/self/task");
  const int descriptors = CountEntries("/proc/self/fd");
  const long long heap = heap_bytes;

  ASSERT_TRUE(cycles(kCycles));
  EXPECT_EQ(handler.replies + handler.failures, kCycles + 20);
  EXPECT_GT(handler.replies, kCycles / 2);
  RecordProperty("failed_requests", handler.failures.load());
  // Threads of closed connections may still be on their way out.
  if (threads >= 0) {
    EXPECT_TRUE(QuibexTest::WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }))
        << CountEntries("/proc/self/task") << " threads, " << threads << " before";
  }
  if (descriptors >= 0) {
    EXPECT_TRUE(QuibexTest::WaitUntil([&] { return CountEntries("/proc/self/fd") <= descriptors; }))
        << CountEntries("/proc/self/fd") << " descriptors, " << descriptors << " before";
  }
  // A leak of one small block (16 bytes) per cycle shows as 16 000 bytes or
  // more. Below that bound lies growth that does not follow the cycles: the
  // server keeps connection objects for the connections it has not yet found
  // closed, and how many those are at once depends on the machine's load.
  EXPECT_LT(heap_bytes - heap, 12000) << "heap in use grew by " << heap_bytes - heap;

  handler.Stop();
  server.Stop();
  transport.Shutdown();
  network.Shutdown();
  Transport::ClearPassPhrase();
}

}  // namespace
}  // namespace ADE
