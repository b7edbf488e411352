// The delivery thread of the download path against the real host module,
// with a memory store that blocks until the test lets it go.
#include "plugin/download_delivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/quibex_host_control.h"
#include "plugin/testing/host_hooks.h"

namespace QUIBEX {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Soon() { return Clock::now() + std::chrono::seconds(10); }

// A store hook that holds every call until Open, and counts them.
class StoreGate {
 public:
  StoreGate() { Wrapper::SetMemStoreHook(&StoreGate::Hook, this); }
  ~StoreGate() {
    Open();
    Wrapper::SetMemStoreHook(nullptr, nullptr);
  }
  void Open() {
    platform::MutexLock lock(&mu_);
    open_ = true;
    changed_.SignalAll();
  }
  bool WaitEntered(int calls) {
    platform::MutexLock lock(&mu_);
    const Clock::time_point deadline = Soon();
    while (entered_ < calls) {
      if (Clock::now() >= deadline) return false;
      changed_.WaitFor(&mu_, std::chrono::milliseconds(10));
    }
    return true;
  }
  std::thread::id StoreThread() {
    platform::MutexLock lock(&mu_);
    return thread_;
  }

 private:
  static void Hook(void* context, const wchar_t* /*key*/, unsigned int /*length*/) {
    auto* self = static_cast<StoreGate*>(context);
    platform::MutexLock lock(&self->mu_);
    ++self->entered_;
    self->thread_ = std::this_thread::get_id();
    self->changed_.SignalAll();
    while (!self->open_) self->changed_.Wait(&self->mu_);
  }

  platform::Mutex mu_;
  platform::CondVar changed_;
  bool open_ GUARDED_BY(mu_) = false;
  int entered_ GUARDED_BY(mu_) = 0;
  std::thread::id thread_ GUARDED_BY(mu_);
};

class DownloadDeliveryTest : public ::testing::Test {
 protected:
  void TearDown() override { delivery_.JoinAll(); }

  DeliveryQueue* StartDelivery(std::size_t byteBound) {
    DeliveryOptions options;
    options.byteBound = byteBound;
    options.fullPoll = std::chrono::milliseconds(5);
    EXPECT_TRUE(delivery_.Start(options));
    return delivery_.Current();
  }

  static bool Store(DeliveryQueue* queue, const std::wstring& key, const std::string& bytes) {
    return queue->PushStore({"line"}, key, "banner.gif", bytes.data(),
                            static_cast<unsigned int>(bytes.size()));
  }

  test::HostReset reset_;  // before the capture, which it would detach
  test::LogCapture log_;
  DownloadDelivery delivery_;
};

TEST_F(DownloadDeliveryTest, PlacesOfOneBannerShareOneCopyAndReachTheHostInOrder) {
  StoreGate gate;
  DeliveryQueue* queue = StartDelivery(1 << 20);
  const std::string bytes(1000, 'b');
  ASSERT_TRUE(queue->PushLines({"first"}));
  ASSERT_TRUE(Store(queue, L"P0000", bytes));
  ASSERT_TRUE(gate.WaitEntered(1));  // the store of P0000 is under way
  for (int i = 1; i < 2000; ++i) {
    wchar_t key[8];
    std::swprintf(key, 8, L"P%04d", i);
    ASSERT_TRUE(Store(queue, key, bytes));
  }
  EXPECT_EQ(queue->CopiesMadeForTesting(), 1u);
  EXPECT_EQ(queue->QueuedBytesForTesting(), bytes.size());
  EXPECT_NE(gate.StoreThread(), std::this_thread::get_id());
  // Other bytes under the same name are a copy of their own.
  ASSERT_TRUE(Store(queue, L"Q", std::string(1000, 'c')));
  EXPECT_EQ(queue->CopiesMadeForTesting(), 2u);

  gate.Open();
  ASSERT_TRUE(queue->WaitDeliveredForTesting(Soon()));
  EXPECT_EQ(Wrapper::MemStoreKeys().size(), 2001u);
  std::string stored;
  ASSERT_TRUE(Wrapper::MemStoreGet(L"P1999", &stored));
  EXPECT_EQ(stored, bytes);
  ASSERT_TRUE(Wrapper::MemStoreGet(L"Q", &stored));
  EXPECT_EQ(stored, std::string(1000, 'c'));
  const std::vector<std::string> lines = log_.Lines();
  ASSERT_EQ(lines.size(), 2002u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(queue->QueuedBytesForTesting(), 0u);
}

TEST_F(DownloadDeliveryTest, AFullQueueHoldsTheProducerUntilThereIsRoomOrAStop) {
  StoreGate gate;
  DeliveryQueue* queue = StartDelivery(100);
  ASSERT_TRUE(Store(queue, L"A", std::string(60, 'a')));
  ASSERT_TRUE(gate.WaitEntered(1));                       // A is with the host
  ASSERT_TRUE(Store(queue, L"B", std::string(60, 'b')));  // fits
  auto third =
      std::async(std::launch::async, [&] { return Store(queue, L"C", std::string(60, 'c')); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  gate.Open();  // B goes, and C finds room
  EXPECT_TRUE(third.get());
  ASSERT_TRUE(queue->WaitDeliveredForTesting(Soon()));
  // A banner larger than the bound goes alone into an empty queue.
  ASSERT_TRUE(Store(queue, L"D", std::string(500, 'd')));
  ASSERT_TRUE(queue->WaitDeliveredForTesting(Soon()));
  EXPECT_EQ(Wrapper::MemStoreKeys(), (std::vector<std::wstring>{L"A", L"B", L"C", L"D"}));
}

TEST_F(DownloadDeliveryTest, StopReleasesAWaitingProducerAndDropsWhatWasNotDelivered) {
  StoreGate gate;
  DeliveryQueue* queue = StartDelivery(100);
  ASSERT_TRUE(Store(queue, L"A", std::string(60, 'a')));
  ASSERT_TRUE(gate.WaitEntered(1));
  ASSERT_TRUE(Store(queue, L"B", std::string(60, 'b')));
  auto third =
      std::async(std::launch::async, [&] { return Store(queue, L"C", std::string(60, 'c')); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  delivery_.Stop();
  EXPECT_FALSE(third.get());
  // The thread is inside the host's store: not waited for beyond the bound,
  // and kept.
  delivery_.WaitUntil(Clock::now() + std::chrono::milliseconds(100));
  EXPECT_FALSE(queue->Ended());
  EXPECT_EQ(delivery_.Finish(), 2u);  // B queued, C refused
  EXPECT_EQ(delivery_.KeptForTesting(), 1u);
  EXPECT_FALSE(Store(queue, L"E", "e"));  // nothing more is queued
  gate.Open();
  ASSERT_TRUE(queue->WaitEndedUntil(Soon()));
  delivery_.JoinEnded();
  EXPECT_EQ(delivery_.KeptForTesting(), 0u);
  EXPECT_EQ(Wrapper::MemStoreKeys(), std::vector<std::wstring>{L"A"});
}

}  // namespace
}  // namespace QUIBEX
