// The threads of one kind that the module starts and may have to keep: each
// shares a record with the module, and a thread that a stop finds inside a
// host call is kept on the list, with the module pinned, and joined once it
// has ended (a showing's thread, the delivery thread).
//
// A Record is thread-safe and has Stop(), Ended() and
// WaitEndedUntil(deadline); the thread marks its end in it as its last step.
//
// Thread safety: none; only the host's thread (through the exports) and the
// module's teardown call it.
//
// Ownership: owns every std::thread until it is joined; the records are
// shared with their threads.
#ifndef QUIBEX_PLUGIN_KEPT_THREADS_H_
#define QUIBEX_PLUGIN_KEPT_THREADS_H_

#include <chrono>
#include <list>
#include <memory>
#include <thread>
#include <utility>

#include "platform/module_pin.h"

namespace QUIBEX {

template <typename Record>
class KeptThreads {
 public:
  struct Run {
    std::thread thread;
    std::shared_ptr<Record> record;
  };

  // Joins the threads that have ended, pins the module (a thread may outlive
  // UninitQuibex inside a host call: our code stays loaded for it, whatever
  // the host unloads), then starts one that runs body(record), co-owning
  // `record`. False, with nothing kept, if the thread cannot be made.
  template <typename Body>
  bool Start(const std::shared_ptr<Record>& record, Body body) {
    JoinEnded();
    platform::PinThisModule();
    try {
      runs_.emplace_back();
    } catch (...) {  // std::bad_alloc
      return false;
    }
    Run& run = runs_.back();
    run.record = record;
    try {
      run.thread = std::thread([record, body] { body(record.get()); });
    } catch (...) {  // std::system_error or std::bad_alloc: no thread was made
      runs_.pop_back();
      return false;
    }
    return true;
  }

  // Joins the threads that have ended (only their last instructions were
  // left, so the joins are short).
  void JoinEnded() {
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (it->record->Ended()) {
        it->thread.join();
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Stops every thread, waits for each to end at most `wait`, joins those
  // that did and lets the others go: the one case where a thread is not
  // joined, since it is inside a host call that it alone can leave. It
  // touches nothing but its record after that, and the module stays pinned.
  void ReleaseAtTeardown(std::chrono::milliseconds wait) {
    for (Run& run : runs_) run.record->Stop();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (Run& run : runs_) run.record->WaitEndedUntil(deadline);
    JoinEnded();
    for (Run& run : runs_) run.thread.detach();
    runs_.clear();
  }

  // Joins every thread, without a time limit.
  void JoinAll() {
    for (Run& run : runs_) run.thread.join();
    runs_.clear();
  }

  std::list<Run>& runs() { return runs_; }
  const std::list<Run>& runs() const { return runs_; }

 private:
  std::list<Run> runs_;  // in order of start
};

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_KEPT_THREADS_H_
