// AdServer::BannerCache: the banner files of the banner folder, read once
// and kept in memory as the frame of their file reply, encrypted: the frame
// of a file reply depends only on the banner's name and bytes (the cipher's
// keystream starts afresh with every frame), so every connection sending it
// shares one copy by reference. A kept banner whose file changed (another
// inode, size or modification time) or went is dropped by Check, which its
// own thread runs every check period (1 s), and by Clear (SIGHUP); the next
// request reads the file again.
//
// Kept frames stay within `max_kept_bytes` in all: a banner that does not
// fit is read and encrypted for each request instead, and not kept.
//
// Thread safety: every function may be called from any thread. Find only
// looks in memory; Load reads the file (it may block) when it is not kept.
//
// Ownership: owns the kept frames (shared with the replies on their way)
// and its checking thread, joined by Stop.
#ifndef QUIBEX_SERVER_BANNER_CACHE_H_
#define QUIBEX_SERVER_BANNER_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/mutex.h"
#include "server/core/banner_folder.h"

namespace AdServer {

// One file reply: the outcome of reading the banner and, for kOk, the reply
// frame as it goes on the wire (length field and encrypted message).
struct BannerReply {
  BannerRead read = BannerRead::kNotFound;
  std::shared_ptr<const std::string> frame;
  std::size_t bytes = 0;  // the banner's own size
};

class BannerCache {
 public:
  // Banners above `max_file_bytes` are not served (kTooLarge).
  BannerCache(std::string folder, std::size_t max_file_bytes, std::size_t max_kept_bytes,
              std::uint32_t check_period_ms = 1000);
  // Stops first.
  ~BannerCache();
  BannerCache(const BannerCache&) = delete;
  BannerCache& operator=(const BannerCache&) = delete;

  // Starts the checking thread; false when it cannot start.
  bool Start();
  void Stop();

  // True, with `*reply`, when `name` is kept (memory only).
  bool Find(const std::string& name, BannerReply* reply) const EXCLUDES(mutex_);
  // The reply for `name`: kept, or read from the folder now (and kept when
  // it fits). A name that is not a plain file name is never opened.
  BannerReply Load(const std::string& name) EXCLUDES(mutex_);
  // Drops every kept banner whose file changed or went.
  void Check() EXCLUDES(mutex_);
  // Drops every kept banner.
  void Clear() EXCLUDES(mutex_);
  // Bytes of the frames kept now.
  std::size_t KeptBytes() const EXCLUDES(mutex_);

  const std::string& folder() const { return folder_; }

 private:
  struct Kept {
    std::shared_ptr<const std::string> frame;
    std::size_t bytes = 0;
    BannerVersion version;
  };

  void Run() EXCLUDES(mutex_);
  bool FindLocked(const std::string& name, BannerReply* reply) const REQUIRES(mutex_);

  const std::string folder_;
  const std::size_t max_file_bytes_;
  const std::size_t max_kept_bytes_;
  const std::uint32_t check_period_ms_;

  mutable platform::Mutex mutex_;
  platform::CondVar changed_;
  std::unordered_map<std::string, Kept> kept_ GUARDED_BY(mutex_);
  std::size_t kept_bytes_ GUARDED_BY(mutex_) = 0;
  std::unordered_set<std::string> loading_ GUARDED_BY(mutex_);  // files being read now
  bool running_ GUARDED_BY(mutex_) = false;
  std::thread checker_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_BANNER_CACHE_H_
