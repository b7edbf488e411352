#include "net/evoker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ipipe.h"
#include "net/testing/threads.h"
#include "tests/support/wait.h"

namespace NET {
namespace {

// An evoker whose events are plain numbers, delivered on the caller's thread.
class TestEvoker : public Evoker {
 public:
  void Deliver(int event) {
    DeliveryPass([event](IPipeSubscriber* s) { s->OnReceive(&event, sizeof event); });
  }
};

// Logs "name:event" into a shared log and runs an optional action inside
// its callback.
class Named : public IPipeSubscriber {
 public:
  Named(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  bool OnReceive(const void* data, int) override {
    log_->push_back(name_ + ":" + std::to_string(*static_cast<const int*>(data)));
    if (action) action();
    return true;
  }
  std::function<void()> action;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class EvokerTest : public ::testing::Test {
 protected:
  std::vector<std::string> log_;
  TestEvoker evoker_;
  Named a_{"a", &log_};
  Named b_{"b", &log_};
  Named x_{"x", &log_};
};

using Log = std::vector<std::string>;

TEST_F(EvokerTest, NullIsRefusedAndUnknownIsNotRemoved) {
  EXPECT_FALSE(evoker_.Subscribe(nullptr));
  EXPECT_FALSE(evoker_.Unsubscribe(nullptr));
  EXPECT_FALSE(evoker_.Unsubscribe(&a_));
  evoker_.Deliver(1);
  EXPECT_TRUE(log_.empty());
}

TEST_F(EvokerTest, DuplicateEntriesAreCalledTwiceAndRemovedOneAtATime) {
  ASSERT_TRUE(evoker_.Subscribe(&a_));
  ASSERT_TRUE(evoker_.Subscribe(&b_));
  ASSERT_TRUE(evoker_.Subscribe(&a_));
  evoker_.Deliver(1);
  EXPECT_EQ(log_, (Log{"a:1", "b:1", "a:1"}));
  EXPECT_TRUE(evoker_.Unsubscribe(&a_));  // the first entry
  log_.clear();
  evoker_.Deliver(2);
  EXPECT_EQ(log_, (Log{"b:2", "a:2"}));
}

TEST_F(EvokerTest, SelfUnsubscribeDuringPassIsDeferred) {
  evoker_.Subscribe(&a_);
  evoker_.Subscribe(&b_);
  bool result = true;
  a_.action = [&] { result = evoker_.Unsubscribe(&a_); };
  evoker_.Deliver(1);
  EXPECT_FALSE(result);
  a_.action = nullptr;
  evoker_.Deliver(2);
  EXPECT_EQ(log_, (Log{"a:1", "b:1", "b:2"}));
}

TEST_F(EvokerTest, SubscribeDuringPassTakesEffectFromNextPass) {
  evoker_.Subscribe(&a_);
  a_.action = [&] {
    evoker_.Subscribe(&x_);
    a_.action = nullptr;
  };
  evoker_.Deliver(1);
  evoker_.Deliver(2);
  EXPECT_EQ(log_, (Log{"a:1", "a:2", "x:2"}));
}

TEST_F(EvokerTest, PendingSubscriptionsApplyBeforePendingUnsubscriptions) {
  evoker_.Subscribe(&a_);
  evoker_.Subscribe(&b_);
  a_.action = [&] {
    evoker_.Subscribe(&x_);  // a new X subscribed and unsubscribed: gone
    evoker_.Unsubscribe(&x_);
    evoker_.Unsubscribe(&a_);  // A unsubscribed and subscribed: once, at the end
    evoker_.Subscribe(&a_);
    a_.action = nullptr;
  };
  evoker_.Deliver(1);
  evoker_.Deliver(2);
  EXPECT_EQ(log_, (Log{"a:1", "b:1", "b:2", "a:2"}));
}

TEST_F(EvokerTest, DestroyingCallsNoSubscriber) {
  auto evoker = std::make_unique<TestEvoker>();
  evoker->Subscribe(&a_);
  evoker.reset();
  EXPECT_TRUE(log_.empty());
}

// A subscriber that holds the pass until released, so that another thread
// can act while the pass runs.
class Gate : public IPipeSubscriber {
 public:
  bool OnReceive(const void*, int) override {
    entered = true;
    EXPECT_TRUE(QuibexTest::WaitUntil([this] { return open.load(); }));
    return true;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
};

class Counter : public IPipeSubscriber {
 public:
  explicit Counter(std::atomic<int>* calls) : calls_(calls) {}
  bool OnReceive(const void*, int) override {
    ++*calls_;
    return true;
  }

 private:
  std::atomic<int>* calls_;
};

// The fault: an Unsubscribe from another thread that returns while a pass
// can still call the subscriber lets its owner delete it under the pass.
TEST(EvokerConcurrencyTest, ForeignUnsubscribeWaitsForPassThenRemoves) {
  TestEvoker evoker;
  Gate gate;
  std::atomic<int> calls{0};
  auto* later = new Counter(&calls);
  evoker.Subscribe(&gate);
  evoker.Subscribe(later);

  std::thread delivering([&] { evoker.Deliver(1); });
  ASSERT_TRUE(QuibexTest::WaitUntil([&] { return gate.entered.load(); }));
  std::atomic<bool> returned{false};
  bool removed = false;
  std::thread owner([&] {
    removed = evoker.Unsubscribe(later);
    returned = true;
    delete later;  // safe only if no pass can reach it any more
  });
  test::Pause(50);
  EXPECT_FALSE(returned) << "Unsubscribe returned while the pass could still call the subscriber";
  gate.open = true;
  delivering.join();
  owner.join();
  EXPECT_TRUE(removed);
  EXPECT_EQ(calls, 1);  // it still stood in the list for the pass under way
  evoker.Deliver(2);
  EXPECT_EQ(calls, 1);
}

TEST(EvokerConcurrencyTest, SubscribersChurnWhilePassesRun) {
  TestEvoker evoker;
  std::atomic<int> calls{0};
  Counter steady(&calls);
  evoker.Subscribe(&steady);
  std::atomic<bool> stop{false};
  std::thread delivering([&] {
    for (int i = 0; !stop; ++i) evoker.Deliver(i);
  });
  std::vector<std::thread> churners;
  for (int t = 0; t < 4; ++t) {
    churners.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto* c = new Counter(&calls);
        evoker.Subscribe(c);
        // A foreign Unsubscribe that returned true leaves no pass holding c.
        EXPECT_TRUE(evoker.Unsubscribe(c));
        delete c;
      }
    });
  }
  for (auto& t : churners) t.join();
  // The delivering thread may not have begun its first pass yet.
  EXPECT_TRUE(QuibexTest::WaitUntil([&] { return calls.load() > 0; }));
  stop = true;
  delivering.join();
}

}  // namespace
}  // namespace NET
