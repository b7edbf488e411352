// NET::PipeLists: a server's live and closed pipes, guarded so that the
// accepting thread, the watcher, Stop and every thread that loses a
// connection can share them.
#ifndef QUIBEX_NET_PIPE_LISTS_H_
#define QUIBEX_NET_PIPE_LISTS_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/pipe.h"
#include "platform/mutex.h"

namespace NET {

// Thread safety: every operation may be called from any thread. The lock is
// held only to change or read the lists, never while a pipe's Send or Close
// or a subscriber runs.
//
// Ownership: the pipes in the lists belong to the server; this class never
// deletes one, it hands them out to be deleted.
//
// Invariants:
// - A pipe stands in at most one list. A live pipe is being announced, open,
//   or being closed by exactly one thread (its entry is marked closing); a
//   closed pipe has been closed.
// - A thread that calls into a listed pipe outside the lock (an
//   announcement, a probe, a Close) first pins it, and unpins it when done.
//   Pipes are handed out for deletion only by TakeForDeletion and
//   TakeClosed, which never hand out a pipe that any thread has pinned, nor
//   one that is being closed: TakeForDeletion waits for other threads' pins
//   and puts back the pipes that the calling thread itself has pinned
//   further up its stack (a Stop from inside an announcement or a probe), to
//   be deleted later. (Pins of the whole stack: THREADS.md.)
class PipeLists {
 public:
  PipeLists() = default;
  PipeLists(const PipeLists&) = delete;
  PipeLists& operator=(const PipeLists&) = delete;

  // Lists a new pipe, pinned by the calling thread and marked announcing
  // (not probed) until Announced.
  void AddAnnouncing(Pipe* pipe) EXCLUDES(mutex_);
  // Ends the announcement of `pipe` and unpins it.
  void Announced(const Pipe* pipe) EXCLUDES(mutex_);
  // Marks the live entry of `pipe` closing and pins it. Returns the pipe, or
  // null when it is not live or another thread is closing it already.
  Pipe* BeginClose(const IPipe* pipe) EXCLUDES(mutex_);
  // Moves a pipe that BeginClose returned, now closed, to the closed pipes,
  // and unpins it.
  void EndClose(Pipe* pipe) EXCLUDES(mutex_);
  // The next live pipe, announced and not being closed, that has not been
  // handed out for probe round `round` yet; pinned. Null when there is none.
  // A round walks the list once, from a cursor.
  Pipe* NextToProbe(std::uint64_t round) EXCLUDES(mutex_);
  void Unpin(const Pipe* pipe) EXCLUDES(mutex_);
  // Takes every live pipe that no other thread is closing out of the live
  // list (in order of acceptance).
  std::vector<Pipe*> TakeLive() EXCLUDES(mutex_);
  // Waits until no other thread is closing a live pipe or has pinned one of
  // `taken` or of the closed pipes; then empties the closed list and returns
  // its pipes, followed by `taken`, all to be deleted, except those that the
  // calling thread has pinned, which stay in the closed list.
  std::vector<Pipe*> TakeForDeletion(const std::vector<Pipe*>& taken) EXCLUDES(mutex_);
  // Takes out the closed pipes that no thread has pinned, without waiting.
  std::vector<Pipe*> TakeClosed() EXCLUDES(mutex_);
  // Puts a closed pipe back that could not be deleted now.
  void AddClosed(Pipe* pipe) EXCLUDES(mutex_);

  std::size_t LiveCount() const EXCLUDES(mutex_);
  std::size_t ClosedCount() const EXCLUDES(mutex_);

 private:
  struct Entry {
    Pipe* pipe;
    bool closing;
    bool announcing;
    std::uint64_t probed_round;
  };
  using Entries = std::list<Entry>;

  // The live entry of `pipe`, or live_.end().
  Entries::iterator FindLive(const IPipe* pipe) REQUIRES(mutex_);
  void EraseLive(Entries::iterator it) REQUIRES(mutex_);
  void AddPin(const Pipe* pipe) REQUIRES(mutex_);
  void RemovePin(const Pipe* pipe) REQUIRES(mutex_);
  bool Pinned(const Pipe* pipe) const REQUIRES(mutex_);
  bool PinnedByOthers(const Pipe* pipe) const REQUIRES(mutex_);
  bool PinnedBySelf(const Pipe* pipe) const REQUIRES(mutex_);
  bool ClosingByOthers() const REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  platform::CondVar released_;  // a pin or a closing mark went away
  Entries live_ GUARDED_BY(mutex_);
  // Every live entry by its pipe, so that announcing and closing one pipe
  // does not walk the others.
  std::unordered_map<const IPipe*, Entries::iterator> live_index_ GUARDED_BY(mutex_);
  // Where the probe round `cursor_round_` goes on.
  Entries::iterator cursor_ GUARDED_BY(mutex_) = live_.end();
  std::uint64_t cursor_round_ GUARDED_BY(mutex_) = 0;
  std::list<Pipe*> closed_ GUARDED_BY(mutex_);
  std::vector<std::pair<const Pipe*, std::thread::id>> pins_ GUARDED_BY(mutex_);
};

}  // namespace NET

#endif  // QUIBEX_NET_PIPE_LISTS_H_
