/*
 * Tests of the worker pool: jobs go in through Start, and the returned handles are joined and
 * asked for thread ids while the two counts tell which workers are parked or gone. A Gate holds
 * jobs inside their run where a test needs them there together. What a job writes is read after a
 * join, which orders the write before the read. Tests that count reused threads set a 60 second
 * idle time, so that no worker times out between rounds.
 */
#include "net/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace NET {
namespace {

using QuibexTest::WaitUntil;
using std::chrono::milliseconds;

// A gate that jobs wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    // Jobs and the test wait on the same condition variable, so waking just one waiter could wake
    // another job and leave the test asleep.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives up after kPatience and returns false if fewer than `count` jobs have arrived. Arrivals
    // are never subtracted, so the answer stays true once the gate has opened.
    return changed_.wait_for(lock, QuibexTest::kPatience, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(WorkerThreadsTest, JobsOneAfterAnotherShareOneThreadAndJoinWaitsForEachEnd) {
  WorkerThreads pool(milliseconds(60000));
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> finished{false};
    std::thread::id inside;
    WorkerThreads::Thread t = pool.Start([&] {
      std::this_thread::sleep_for(milliseconds(1));
      inside = std::this_thread::get_id();
      finished = true;
    });
    EXPECT_TRUE(t.joinable());
    t.join();
    EXPECT_TRUE(finished) << i;  // join returned only after the job had
    EXPECT_FALSE(t.joinable());
    EXPECT_NE(inside, std::this_thread::get_id());
    ran_on.insert(inside);
  }
  // The worker parks before Finish lets join return, so each later Start finds it in parked_ and
  // makes no second thread.
  EXPECT_EQ(ran_on.size(), 1u);
  EXPECT_EQ(pool.ThreadCountForTesting(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCountForTesting() == 1; }));
}

TEST(WorkerThreadsTest, TheIdIsTheRunningThreadsOnlyWhileTheJobRuns) {
  WorkerThreads pool;
  Gate gate;
  std::atomic<bool> same{false};
  WorkerThreads::Thread* handle = nullptr;
  std::mutex handle_mutex;
  std::unique_lock<std::mutex> hold(handle_mutex);
  WorkerThreads::Thread t = pool.Start([&] {
    gate.Wait();
    std::lock_guard<std::mutex> lock(handle_mutex);
    same = handle->get_id() == std::this_thread::get_id();
  });
  handle = &t;
  hold.unlock();
  ASSERT_TRUE(gate.WaitForWaiting(1));
  // Run stores the id before it calls the job, so a job counted at the gate already has one.
  EXPECT_NE(t.get_id(), std::thread::id());
  EXPECT_NE(t.get_id(), std::this_thread::get_id());
  gate.Open();
  // Once the job has returned its thread may run another's job: the handle
  // no longer names it, though it stays joinable until joined.
  EXPECT_TRUE(WaitUntil([&] { return t.get_id() == std::thread::id(); }));
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_TRUE(same);
}

TEST(WorkerThreadsTest, ConcurrentJobsGetThreadsOfTheirOwnWhichParkAndAreReleased) {
  constexpr int kJobs = 12;
  WorkerThreads pool(milliseconds(60000));
  Gate gate;
  std::vector<WorkerThreads::Thread> threads;
  for (int i = 0; i < kJobs; ++i) threads.push_back(pool.Start([&] { gate.Wait(); }));
  ASSERT_TRUE(gate.WaitForWaiting(kJobs));  // all at once: none waited for another
  EXPECT_EQ(pool.ThreadCountForTesting(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(pool.ParkedCountForTesting(), 0u);
  gate.Open();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCountForTesting() == kJobs; }));
  // The next round reuses them.
  std::vector<WorkerThreads::Thread> again;
  // Before start number i (from 0) at most i of the 12 workers can be busy, so one is parked every
  // time and the count stays 12.
  for (int i = 0; i < kJobs; ++i) again.push_back(pool.Start([] {}));
  for (auto& t : again) t.join();
  EXPECT_EQ(pool.ThreadCountForTesting(), static_cast<std::size_t>(kJobs));
  EXPECT_TRUE(WaitUntil([&] { return pool.ParkedCountForTesting() == kJobs; }));
  pool.ReleaseParked();
  EXPECT_EQ(pool.ThreadCountForTesting(), 0u);
  EXPECT_EQ(pool.ParkedCountForTesting(), 0u);
  // Still usable after the release.
  std::atomic<bool> ran{false};
  pool.Start([&] { ran = true; }).join();
  EXPECT_TRUE(ran);
}

TEST(WorkerThreadsTest, AThreadParkedLongerThanTheIdleTimeEnds) {
  WorkerThreads pool(milliseconds(20));
  pool.Start([] {}).join();
  // The count is all_ less ended_, so it falls to 0 (1 - 1) once the worker has left its loop,
  // although nobody has joined it yet.
  EXPECT_TRUE(WaitUntil([&] { return pool.ThreadCountForTesting() == 0; }));
  EXPECT_EQ(pool.ParkedCountForTesting(), 0u);
  // A new job gets a new thread (the ended one is joined on the way).
  std::atomic<bool> ran{false};
  pool.Start([&] { ran = true; }).join();
  EXPECT_TRUE(ran);
}

TEST(WorkerThreadsTest, AJobMayStartAnotherAndTheDestructorWaitsForRunningJobs) {
  std::atomic<int> ended{0};
  // Declared outside the pool's block to outlive the pool. The handle shares ownership of its Job,
  // which keeps get_id and join working afterwards.
  WorkerThreads::Thread inner;
  {
    WorkerThreads pool;
    WorkerThreads::Thread outer = pool.Start([&] {
      // The outer job still occupies its worker here, so this makes a second thread. Joining
      // `outer` orders the assignment to `inner` before the test reads it.
      inner = pool.Start([&] {
        std::this_thread::sleep_for(milliseconds(50));
        ++ended;
      });
      ++ended;
    });
    outer.join();
    // `inner` is still running or parked: the pool's end waits for it.
  }
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(inner.get_id(), std::thread::id());
  inner.join();
}

TEST(WorkerThreadsTest, ADedicatedThreadIsAThreadOfItsOwn) {
  std::thread::id inside;
  WorkerThreads::Thread t =
      WorkerThreads::Thread::Dedicated([&] { inside = std::this_thread::get_id(); });
  EXPECT_TRUE(t.joinable());
  // Taken before the join, after which get_id gives the empty id.
  const std::thread::id id = t.get_id();
  t.join();
  EXPECT_EQ(inside, id);
  EXPECT_FALSE(t.joinable());
}

}  // namespace
}  // namespace NET
