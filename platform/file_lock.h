// platform::FileLock: an exclusive lock on a file that every process of the
// machine, and every other holder in this process, takes in turn: flock on
// POSIX, LockFileEx on Windows. The lock goes with the holder's handle, so
// a process that ends (even abruptly) gives it up.
//
// Thread safety: one object belongs to one thread. Two objects on the same
// path exclude each other in one process too, but a caller that also keeps
// threads of its own apart takes its own lock first (on POSIX a lock taken
// twice through one descriptor does not wait).
//
// Failure: when the file cannot be opened or locked (a folder that is not
// writable, an empty path), held() is false and nothing is locked; callers
// then go on unlocked, as they would without the lock file. When another
// holder keeps the lock beyond the wait, timed_out() is true as well: the
// caller must not go on as if it held it.
#ifndef QUIBEX_PLATFORM_FILE_LOCK_H_
#define QUIBEX_PLATFORM_FILE_LOCK_H_

#include <chrono>
#include <string>

namespace platform {

class FileLock {
 public:
  // Opens `path` (creating an empty file if needed) and tries the lock in
  // short steps for at most `wait`: another process that stalls while it
  // holds the lock must not stall this one. Holders keep it only for a few
  // file operations.
  FileLock(const std::string& path, std::chrono::milliseconds wait);
  // Releases the lock and closes the file; the file stays.
  ~FileLock();

  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return held_; }
  // Another holder kept the lock for the whole wait.
  bool timed_out() const { return timed_out_; }

  // The pause between two tries.
  static constexpr std::chrono::milliseconds kStep{10};

 private:
  // The descriptor (POSIX) or handle (Windows), as a number.
  long long handle_ = -1;
  bool held_ = false;
  bool timed_out_ = false;
};

}  // namespace platform

#endif  // QUIBEX_PLATFORM_FILE_LOCK_H_
