// Reads banner files for file replies, only from directly inside the banner
// folder: the name must be a plain file name, the file a regular file (not
// a link, a device or a pipe) no larger than the limit.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_SERVER_CORE_BANNER_FOLDER_H_
#define QUIBEX_SERVER_CORE_BANNER_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace AdServer {

enum class BannerRead {
  kOk,
  kNotPlainName,  // a separator, a colon, "..", a device name: never opened
  kNotFound,      // no such file, or not a regular file
  kTooLarge,      // above the limit
  kFailed,        // could not be read
};

// What tells one version of a banner file from another: a replaced or
// rewritten file differs in at least one of them.
struct BannerVersion {
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t modified_ns = 0;
  bool operator==(const BannerVersion& other) const {
    return inode == other.inode && size == other.size && modified_ns == other.modified_ns;
  }
};

// Reads folder/name whole into `*bytes`; `*version`, when given, gets the
// version of the file read (on kOk).
BannerRead ReadBannerFile(const std::string& folder, const std::string& name, std::size_t max_bytes,
                          std::string* bytes, BannerVersion* version = nullptr);

// The version of folder/name as it is now (a link is not followed); a size
// of -1 when there is no such file.
BannerVersion BannerFileVersion(const std::string& folder, const std::string& name);

const char* BannerReadText(BannerRead result);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_BANNER_FOLDER_H_
