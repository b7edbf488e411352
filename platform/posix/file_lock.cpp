#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FileLock::FileLock(const std::string& path) {
  if (path.empty()) return;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  handle_ = fd;
  // flock, not fcntl: a record lock belongs to the process, so a second
  // holder in this process would not wait, and closing any descriptor of the
  // file would drop it.
  int result;
  do {
    result = flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  held_ = result == 0;
}

FileLock::~FileLock() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  if (held_) flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace platform
