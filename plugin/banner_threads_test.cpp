// The showings' threads: what a stop waits for and what it leaves, with
// routines that block in a "host call" until the test releases them.
#include "plugin/banner_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "plugin/testing/fake_service.h"
#include "tests/support/wait.h"

namespace QUIBEX {
namespace {

using QuibexTest::WaitUntil;

// A host function that blocks until released.
struct HostGate {
  std::mutex mu;
  std::condition_variable changed;
  bool released = false;
  std::atomic<int> inside{0};
  std::atomic<int> returned{0};  // routines that came back and returned

  void Block() {
    ++inside;
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [this] { return released; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    changed.notify_all();
  }
};
HostGate* gate = nullptr;
std::atomic<int> callsAfterStop{0};

// Blocks in a host call; back from it, calls nothing more once stopped.
int BlockedInHost(void* arg) {
  auto* showing = static_cast<Showing*>(arg);
  if (showing->BeginHostCall()) {
    gate->Block();
    const bool running = showing->EndHostCall();
    if (running) ++callsAfterStop;
  }
  ++gate->returned;
  return 0;
}

// Samples without a pause until stopped.
int Sampling(void* arg) {
  auto* showing = static_cast<Showing*>(arg);
  for (;;) {
    IQuibexService* service = nullptr;
    if (!showing->BeginServiceCall(&service)) return 0;
    service->ShowBanner("P", 1000, 0.5f, 1024, 768);
    if (!showing->EndServiceCall()) return 0;
  }
}

// Pauses for a minute at a time until stopped.
int Pausing(void* arg) {
  auto* showing = static_cast<Showing*>(arg);
  while (showing->Pause(std::chrono::minutes(1))) {
  }
  return 0;
}

class BannerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gate = &gate_;
    callsAfterStop = 0;
  }
  void TearDown() override {
    gate_.Release();
    threads_.JoinAll();
    // A thread let go at teardown holds its record until it returns.
    EXPECT_TRUE(WaitUntil([this] { return gate_.returned.load() == gate_.inside.load(); }));
    gate = nullptr;
  }

  HostGate gate_;
  test::FakeService service_;
  BannerThreads threads_;
};

TEST_F(BannerThreadsTest, SettleWaitsForAServiceCallButNotForAHostCall) {
  service_.showDelayMs = 20;
  ASSERT_TRUE(threads_.Start(&BlockedInHost, &service_));
  ASSERT_TRUE(threads_.Start(&Sampling, &service_));
  ASSERT_TRUE(threads_.Start(&Pausing, &service_));
  ASSERT_TRUE(WaitUntil([this] { return gate_.inside.load() == 1 && service_.ShowingNow() == 1; }));
  EXPECT_EQ(threads_.WaitForLatest(std::chrono::milliseconds(1)), BannerThreads::Wait::kTimedOut);

  threads_.StopAll();
  threads_.Settle();
  // The service may go now: nothing is inside it or will call it again.
  EXPECT_EQ(service_.ShowingNow(), 0);
  const int samples = service_.Samples();
  EXPECT_EQ(threads_.KeptForTesting(), 1u);  // the one in the host call
  EXPECT_EQ(threads_.RunningForTesting(), 1u);

  gate_.Release();
  ASSERT_TRUE(WaitUntil([this] { return threads_.RunningForTesting() == 0; }));
  EXPECT_EQ(callsAfterStop.load(), 0);
  EXPECT_EQ(service_.Samples(), samples);
  threads_.JoinEnded();
  EXPECT_EQ(threads_.KeptForTesting(), 0u);
}

TEST_F(BannerThreadsTest, TeardownJoinsWhatEndsAndLetsAThreadInAHostCallGo) {
  ASSERT_TRUE(threads_.Start(&Pausing, &service_));
  ASSERT_TRUE(threads_.Start(&BlockedInHost, &service_));
  ASSERT_TRUE(WaitUntil([this] { return gate_.inside.load() == 1; }));
  std::atomic<bool> released{false};
  std::thread teardown([&] {
    threads_.ReleaseAtTeardown(std::chrono::milliseconds(50));
    released = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return released.load(); }));
  gate_.Release();  // lets a hanging teardown go before the join
  teardown.join();
  EXPECT_EQ(threads_.KeptForTesting(), 0u);
  // Back from the host, the thread returns without a further call; its
  // record is its own now (the address sanitizer watches that).
  EXPECT_TRUE(WaitUntil([this] { return gate_.returned.load() == 1; }));
  EXPECT_EQ(callsAfterStop.load(), 0);
}

}  // namespace
}  // namespace QUIBEX
