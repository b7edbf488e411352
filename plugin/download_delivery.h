// The host calls of the download path: the log lines of the two download
// callbacks and the memory store's add_to_mem_store. The engine's workers
// call the callbacks with engine locks held, and a host's store may take as
// long as it likes, so the callbacks only queue what the host is to hear and
// one delivery thread of the plug-in makes the host calls, in the order they
// were queued.
//
// DeliveryQueue is the record that the delivery thread and the module share.
// The queue is bounded in bytes: the places of one banner share one copy of
// its bytes, and a banner larger than the bound is queued alone. A producer
// that finds the queue full waits, looking at the stop flag every poll step,
// so nothing is dropped while the client runs. Once stopped, the thread
// makes no further host call and touches nothing but its record; whatever
// is still queued, or queued later, is dropped and counted.
//
// DownloadDelivery is the module's side: it starts one delivery thread per
// run of the client and keeps, with the module pinned, a thread that a stop
// found inside a host call, joining it once it has ended.
//
// Thread safety: DeliveryQueue is thread-safe. DownloadDelivery is called by
// the host's thread only (through the exports) and the module's teardown,
// except Current, which any thread may call.
//
// Ownership: DownloadDelivery owns every delivery thread until it is joined;
// the record is shared with its thread.
#ifndef QUIBEX_PLUGIN_DOWNLOAD_DELIVERY_H_
#define QUIBEX_PLUGIN_DOWNLOAD_DELIVERY_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "plugin/kept_threads.h"

namespace QUIBEX {

struct DeliveryOptions {
  // The bytes of banner copies that may wait for the store at once.
  std::size_t byteBound = std::size_t{64} << 20;
  // How often a producer waiting for room looks at the stop flag.
  std::chrono::milliseconds fullPoll{50};
};

class DeliveryQueue {
 public:
  explicit DeliveryQueue(const DeliveryOptions& options) : options_(options) {}
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Queues log lines for debugLog, in order. False (dropped) once stopped.
  bool PushLines(std::vector<std::string> lines) EXCLUDES(mu_);
  // Queues `lines`, then add_to_mem_store(key, a copy of the bytes). A banner
  // of the same name and bytes as the newest queued copy shares it. Waits
  // while the queue is full; false (dropped) when stopped meanwhile or when
  // no copy can be made.
  bool PushStore(std::vector<std::string> lines, std::wstring key, const char* name,
                 const void* data, unsigned int length) EXCLUDES(mu_);

  // The delivery thread's routine: delivers until stopped.
  void Run() EXCLUDES(mu_);

  // Stops the thread (it ends after the host call under way) and wakes
  // waiting producers; what was not delivered is dropped and counted.
  void Stop() EXCLUDES(mu_);
  bool Ended() const EXCLUDES(mu_);
  // True if the thread ended before `deadline`.
  bool WaitEndedUntil(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_);
  // The entries dropped since the stop: queued and not delivered, or queued
  // after it.
  std::size_t Dropped() const EXCLUDES(mu_);

  // For tests: the bytes of the copies queued.
  std::size_t QueuedBytesForTesting() const EXCLUDES(mu_);
  std::size_t CopiesMadeForTesting() const EXCLUDES(mu_);
  // For tests: true once everything queued was delivered (before
  // `deadline`).
  bool WaitDeliveredForTesting(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_);

 private:
  struct Copy {
    std::string name;
    std::string bytes;
    std::size_t queued = 0;  // entries that hold it in the queue
  };
  struct Entry {
    std::vector<std::string> lines;
    std::wstring key;
    std::shared_ptr<Copy> copy;  // null: lines only
  };

  // Queues `entry`, whose copy (if any) is counted once; false when stopped.
  bool Enqueue(Entry entry) REQUIRES(mu_);
  // Makes the host calls of `entry`; false when stopped between two of them.
  bool Deliver(const Entry& entry) EXCLUDES(mu_);

  const DeliveryOptions options_;
  mutable platform::Mutex mu_;
  platform::CondVar changed_;
  std::deque<Entry> entries_ GUARDED_BY(mu_);
  std::size_t queued_bytes_ GUARDED_BY(mu_) = 0;
  std::weak_ptr<Copy> newest_copy_ GUARDED_BY(mu_);
  std::size_t copies_made_ GUARDED_BY(mu_) = 0;
  bool stopped_ GUARDED_BY(mu_) = false;
  bool ended_ GUARDED_BY(mu_) = false;
  bool delivering_ GUARDED_BY(mu_) = false;
  std::size_t dropped_ GUARDED_BY(mu_) = 0;
};

class DownloadDelivery {
 public:
  DownloadDelivery() = default;
  // The module's teardown: ReleaseAtTeardown(1000 ms).
  ~DownloadDelivery();
  DownloadDelivery(const DownloadDelivery&) = delete;
  DownloadDelivery& operator=(const DownloadDelivery&) = delete;

  // Joins the threads that have ended, pins the module and starts a new
  // delivery thread, which becomes the current one. False if it cannot be
  // made (no current one then).
  bool Start(const DeliveryOptions& options);
  // The current record, null when none: what the callbacks queue into.
  DeliveryQueue* Current() const { return current_raw_.load(); }
  // Stops the current thread (see DeliveryQueue::Stop).
  void Stop();
  // Waits until the current thread has ended, at most until `deadline`.
  void WaitUntil(std::chrono::steady_clock::time_point deadline);
  // After the engine has stopped calling the callbacks: forgets the current
  // record and joins the threads that have ended. Returns what the current
  // one dropped.
  std::size_t Finish();
  // Joins the threads that have ended.
  void JoinEnded();
  // Stops every thread, waits for each at most `wait`, joins those that
  // ended and lets the others go (each is inside a host call and touches
  // only its record afterwards; the module stays pinned).
  void ReleaseAtTeardown(std::chrono::milliseconds wait);
  // Stops and joins every thread without a time limit.
  void JoinAll();

  std::size_t KeptForTesting() const { return threads_.runs().size(); }

 private:
  KeptThreads<DeliveryQueue> threads_;
  std::shared_ptr<DeliveryQueue> current_;
  std::atomic<DeliveryQueue*> current_raw_{nullptr};
};

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_DOWNLOAD_DELIVERY_H_
