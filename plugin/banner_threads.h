// The banner showings of the module: one thread each, with a record that the
// thread and the module share.
//
// A showing's thread calls code that is not ours: the host's functions, which
// may block for as long as the host likes (a click query that waits for the
// host's own thread), and the service. So a stop never waits for a thread
// inside a host call. Once stopped, a thread that comes back from any call
// makes no further call of the host or the service and touches nothing but
// its own record, which it co-owns; the release of the service waits only for
// a thread inside a service call. A thread still inside a host call when the
// module stops is kept on the list, with the module pinned, and joined once
// it has ended.
//
// Thread safety: BannerThreads has none of its own; only the host's thread
// calls it (through the exports, one at a time), and the module's teardown.
// A Showing is thread-safe: its thread and the host's thread both use it.
//
// Ownership: BannerThreads owns the std::thread of every showing until it is
// joined; the record is shared with the thread.
#ifndef QUIBEX_PLUGIN_BANNER_THREADS_H_
#define QUIBEX_PLUGIN_BANNER_THREADS_H_

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <thread>

#include "platform/mutex.h"
#include "plugin/kept_threads.h"
#include "service/iquibex_service.h"

namespace QUIBEX {

class Showing {
 public:
  // `service` is the one to sample into; null: none (samples do nothing).
  explicit Showing(IQuibexService* service) : service_(service) {}
  Showing(const Showing&) = delete;
  Showing& operator=(const Showing&) = delete;

  // The thread's side. Each Begin is paired with its End; every one returns
  // false once the showing is stopped, and the thread then returns at once.
  // Begin*Call: false (nothing begun) when stopped.
  bool BeginHostCall() EXCLUDES(mu_);
  bool EndHostCall() EXCLUDES(mu_);
  // The service to call, null for none.
  bool BeginServiceCall(IQuibexService** service) EXCLUDES(mu_);
  bool EndServiceCall() EXCLUDES(mu_);
  // Sleeps `step`, or less when stopped meanwhile.
  bool Pause(std::chrono::milliseconds step) EXCLUDES(mu_);
  // The thread's routine has returned.
  void MarkEnded() EXCLUDES(mu_);

  // The module's side.
  void Stop() EXCLUDES(mu_);
  bool Ended() const EXCLUDES(mu_);
  // True if the thread ended before `deadline`.
  bool WaitEndedUntil(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_);
  // Waits until the thread has ended or is inside a host call. Call after
  // Stop: the thread then runs only a few instructions of its own or waits
  // for a service call to return, so this is short. Afterwards the thread
  // calls the service no more.
  void WaitOutsideOwnCodeAndService() EXCLUDES(mu_);

 private:
  enum class Where { kOwnCode, kHostCall, kServiceCall, kEnded };

  mutable platform::Mutex mu_;
  platform::CondVar changed_;
  bool stopped_ GUARDED_BY(mu_) = false;
  Where where_ GUARDED_BY(mu_) = Where::kOwnCode;
  IQuibexService* const service_;
};

class BannerThreads {
 public:
  enum class Wait { kEnded, kTimedOut };

  // How long the module's teardown waits for each thread to end.
  static constexpr std::chrono::milliseconds kTeardownWait{1000};

  BannerThreads() = default;
  // The module's teardown: ReleaseAtTeardown(kTeardownWait).
  ~BannerThreads();
  BannerThreads(const BannerThreads&) = delete;
  BannerThreads& operator=(const BannerThreads&) = delete;

  // Joins the threads that have ended, pins the module, then starts one more
  // thread that runs `routine(&its showing)`, sampling into `service`. False
  // if the thread cannot be created (nothing is kept then). The new showing
  // becomes the latest.
  bool Start(int (*routine)(void*), IQuibexService* service);
  // True while the latest showing's thread has not ended.
  bool LatestRunning() const;
  // Stops every showing (see Showing::Stop).
  void StopAll();
  // Waits for the latest thread to end, at most `timeout`; kEnded also when
  // there is none.
  Wait WaitForLatest(std::chrono::milliseconds timeout);
  // After StopAll: waits until no thread runs our code or a service call
  // (each one has ended or is inside a host call), then joins the ended ones.
  // Afterwards no thread calls the service.
  void Settle();
  // Joins the threads that have ended.
  void JoinEnded();
  // Stops every showing, waits for each thread to end at most `wait`, joins
  // those that did and lets the others go: the one case where a thread is
  // not joined, since it is inside a host call that it alone can leave. It
  // touches nothing but its record after that, and the module stays pinned.
  void ReleaseAtTeardown(std::chrono::milliseconds wait);
  // Joins every thread, without a time limit, and forgets the latest.
  void JoinAll();

  std::size_t KeptForTesting() const { return threads_.runs().size(); }
  // The threads kept that have not ended yet.
  std::size_t RunningForTesting() const;

 private:
  KeptThreads<Showing> threads_;
  std::shared_ptr<Showing> latest_;  // of one of the threads, or null
};

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_BANNER_THREADS_H_
