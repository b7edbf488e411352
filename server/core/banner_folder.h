// Reads banner files for file replies, only from directly inside the banner
// folder: the name must be a plain file name, the file a regular file (not
// a link, a device or a pipe) no larger than the limit.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_SERVER_CORE_BANNER_FOLDER_H_
#define QUIBEX_SERVER_CORE_BANNER_FOLDER_H_

#include <cstddef>
#include <string>

namespace AdServer {

enum class BannerRead {
  kOk,
  kNotPlainName,  // a separator, a colon, "..", a device name: never opened
  kNotFound,      // no such file, or not a regular file
  kTooLarge,      // above the limit
  kFailed,        // could not be read
};

// Reads folder/name whole into `*bytes`.
BannerRead ReadBannerFile(const std::string& folder, const std::string& name, std::size_t max_bytes,
                          std::string* bytes);

const char* BannerReadText(BannerRead result);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_BANNER_FOLDER_H_
