// NET::PipeLists: a server's live and closed pipes, guarded so that the
// accepting thread, the watcher, Stop and every thread that loses a
// connection can share them.
#ifndef QUIBEX_NET_PIPE_LISTS_H_
#define QUIBEX_NET_PIPE_LISTS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "net/pipe.h"

namespace NET {

// Thread safety: every operation may be called from any thread. The lock is
// held only to change or read the lists, never while a pipe's Send or Close
// or a subscriber runs.
//
// Ownership: the pipes in the lists belong to the server; this class never
// deletes one, it hands them out to be deleted.
//
// Invariants:
// - A pipe stands in at most one list. A live pipe is open or being closed
//   by exactly one thread (its entry is marked closing); a closed pipe has
//   been closed.
// - A thread that calls into a listed pipe outside the lock (a probe, a
//   Close) first pins it, and unpins it when done. Pipes are deleted only
//   after TakeForDeletion or TakeExpired, which never hand out a pipe that
//   another thread has pinned, nor one that is being closed. So no pipe is
//   deleted while another thread is inside a call on it that the server
//   made. (A thread's own pins do not hold it back: the probing watcher may
//   reach Stop through OnPipeLost, and a pipe's Send touches nothing of the
//   pipe once OnPipeLost has been called.)
class PipeLists {
 public:
  PipeLists() = default;
  PipeLists(const PipeLists&) = delete;
  PipeLists& operator=(const PipeLists&) = delete;

  void AddLive(Pipe* pipe);
  // Marks the live entry of `pipe` closing and pins it. Returns the pipe, or
  // null when it is not live or another thread is closing it already.
  Pipe* BeginClose(const IPipe* pipe);
  // Moves a pipe that BeginClose returned, now closed, to the closed pipes,
  // and unpins it.
  void EndClose(Pipe* pipe);
  // The first live pipe, not being closed, that has not been handed out for
  // probe round `round` yet; pinned. Null when there is none.
  Pipe* NextToProbe(std::uint64_t round);
  void Unpin(const Pipe* pipe);
  // Takes every live pipe that no other thread is closing out of the live
  // list (in order of acceptance).
  std::vector<Pipe*> TakeLive();
  // Waits until no other thread is closing a live pipe or has pinned one of
  // `taken` or of the closed pipes; then empties the closed list and returns
  // its pipes, followed by `taken`, all to be deleted.
  std::vector<Pipe*> TakeForDeletion(std::vector<Pipe*> taken);
  // Takes out the closed pipes whose TimeSinceClose(now) exceeds `age` and
  // that no other thread has pinned.
  std::vector<Pipe*> TakeExpired(std::uint32_t now, std::uint32_t age);
  // Puts a closed pipe back that could not be deleted now.
  void AddClosed(Pipe* pipe);

  std::size_t LiveCount() const;
  std::size_t ClosedCount() const;

 private:
  struct Entry {
    Pipe* pipe;
    bool closing;
    std::uint64_t probed_round;
  };

  void Pin(const Pipe* pipe);                   // requires mutex_
  void ReleasePin(const Pipe* pipe);            // requires mutex_
  bool PinnedByOthers(const Pipe* pipe) const;  // requires mutex_
  bool ClosingByOthers() const;                 // requires mutex_

  mutable std::mutex mutex_;
  std::condition_variable released_;  // a pin or a closing mark went away
  std::list<Entry> live_;
  std::list<Pipe*> closed_;
  std::vector<std::pair<const Pipe*, std::thread::id>> pins_;
};

}  // namespace NET

#endif  // QUIBEX_NET_PIPE_LISTS_H_
