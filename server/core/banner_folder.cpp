/*
 * Reads a banner file through one descriptor: the name is checked before the path is opened, and
 * type, size and content then come from that open file, so a path replaced meanwhile cannot mix
 * two files. The version handed out is built from the same fstat result, in the same way as the
 * one taken from a path alone, so the two can be compared to learn whether a file read earlier has
 * changed.
 */
#include "server/core/banner_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ade/file_utilities.h"

namespace AdServer {

namespace {

BannerVersion VersionOf(const struct stat& info) {
  BannerVersion version;
  version.inode = static_cast<std::uint64_t>(info.st_ino);
  version.size = static_cast<std::int64_t>(info.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005. The cast comes before
  // the product, so it is computed in 64 bits.
  version.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return version;
}

}  // namespace

BannerVersion BannerFileVersion(const std::string& folder, const std::string& name) {
  struct stat info;
  const std::string path = folder + "/" + name;
  // lstat describes a link itself, so a link fails the regular file test and yields the default
  // version.
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return BannerVersion();
  return VersionOf(info);
}

BannerRead ReadBannerFile(const std::string& folder, const std::string& name, std::size_t max_bytes,
                          std::string* bytes, BannerVersion* version) {
  bytes->clear();
  if (!ADE::IsPlainFileName(name)) return BannerRead::kNotPlainName;
  const std::string path = folder + "/" + name;
  // No following of a link, and no blocking on a pipe that has no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return BannerRead::kNotFound;
  struct stat info;
  BannerRead result = BannerRead::kOk;
  // The type is tested on the descriptor, since the open above can succeed on a pipe or a folder.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result = BannerRead::kNotFound;
  } else if (static_cast<std::size_t>(info.st_size) > max_bytes) {
    result = BannerRead::kTooLarge;
  } else {
    bytes->resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes->size()) {
      // read may return less than asked, so each turn continues at `got`; end of file or an error
      // ends the loop. An empty file skips the loop and is kOk with no bytes.
      const ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A file that shrank meanwhile is not served half.
    if (got != bytes->size()) result = BannerRead::kFailed;
  }
  close(fd);
  if (result != BannerRead::kOk) bytes->clear();
  if (result == BannerRead::kOk && version != nullptr) *version = VersionOf(info);
  return result;
}

const char* BannerReadText(BannerRead result) {
  switch (result) {
    case BannerRead::kOk:
      return "ok";
    case BannerRead::kNotPlainName:
      return "not a plain file name";
    case BannerRead::kNotFound:
      return "no such banner file";
    case BannerRead::kTooLarge:
      return "banner file too large";
    case BannerRead::kFailed:
      return "banner file unreadable";
  }
  return "?";
}

}  // namespace AdServer
