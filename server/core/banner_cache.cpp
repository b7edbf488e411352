/*
 * Answers file requests from a map of ready frames: Load fills the map on a miss, while Check and
 * Clear take entries out. One mutex guards the map, its byte total and the set of names being
 * read, and it is released around both file accesses. A single condition variable serves the loads
 * waiting for a name and the checking thread, so every signal goes to all of them.
 */
#include "server/core/banner_cache.h"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "server/core/reply_frame.h"

namespace AdServer {

BannerCache::BannerCache(std::string folder, std::size_t max_file_bytes, std::size_t max_kept_bytes,
                         std::uint32_t check_period_ms)
    : folder_(std::move(folder)),
      max_file_bytes_(max_file_bytes),
      max_kept_bytes_(max_kept_bytes),
      check_period_ms_(check_period_ms) {}

BannerCache::~BannerCache() { Stop(); }

bool BannerCache::Start() {
  platform::MutexLock lock(&mutex_);
  if (running_) return true;
  running_ = true;
  try {
    checker_ = std::thread(&BannerCache::Run, this);
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  return true;
}

void BannerCache::Stop() {
  {
    // Released before the join, since Run must take the mutex to see that it is to end.
    platform::MutexLock lock(&mutex_);
    running_ = false;
    changed_.SignalAll();
  }
  if (checker_.joinable()) checker_.join();
}

void BannerCache::Run() {
  for (;;) {
    {
      platform::MutexLock lock(&mutex_);
      // Catches a Stop that came during Check, whose signal nobody was waiting for; without this
      // test the thread would sleep another full period.
      if (!running_) return;
      changed_.WaitFor(&mutex_, std::chrono::milliseconds(check_period_ms_));
      if (!running_) return;
    }
    Check();
  }
}

bool BannerCache::Find(const std::string& name, BannerReply* reply) const {
  platform::MutexLock lock(&mutex_);
  return FindLocked(name, reply);
}

bool BannerCache::FindLocked(const std::string& name, BannerReply* reply) const {
  const auto it = kept_.find(name);
  if (it == kept_.end()) return false;
  reply->read = BannerRead::kOk;
  reply->frame = it->second.frame;
  reply->bytes = it->second.bytes;
  return true;
}

BannerReply BannerCache::Load(const std::string& name) {
  BannerReply reply;
  {
    // One read of a file at a time: the requests that arrive meanwhile wait
    // for it instead of each holding the banner's copies of its own.
    platform::MutexLock lock(&mutex_);
    while (loading_.count(name) != 0) changed_.Wait(&mutex_);
    // Looked up again after the wait: the earlier load may have kept the frame. If it failed or
    // did not fit, the waiters read the file one after another.
    if (FindLocked(name, &reply)) return reply;
    loading_.insert(name);
  }
  std::string bytes;
  BannerVersion version;
  reply.read = ReadBannerFile(folder_, name, max_file_bytes_, &bytes, &version);
  // Taken before the bytes are moved into the frame.
  reply.bytes = bytes.size();
  if (reply.read == BannerRead::kOk) {
    reply.frame = FileReplyFrame(name, std::move(bytes));
    if (reply.frame == nullptr) reply.read = BannerRead::kFailed;
  }
  platform::MutexLock lock(&mutex_);
  loading_.erase(name);
  changed_.SignalAll();
  // The limit itself still fits: with 3000 of 4096 bytes kept, a frame of 1096 is kept and one of
  // 1097 only returned.
  if (reply.read != BannerRead::kOk || kept_bytes_ + reply.frame->size() > max_kept_bytes_) {
    return reply;
  }
  kept_[name] = Kept{reply.frame, reply.bytes, version};
  kept_bytes_ += reply.frame->size();
  return reply;
}

void BannerCache::Check() {
  std::vector<std::pair<std::string, BannerVersion>> names;
  {
    platform::MutexLock lock(&mutex_);
    for (const auto& entry : kept_) names.emplace_back(entry.first, entry.second.version);
  }
  // The file system is asked without the lock, so that Find never waits
  // for a slow disk.
  std::vector<std::string> changed;
  for (const auto& entry : names) {
    if (!(BannerFileVersion(folder_, entry.first) == entry.second)) changed.push_back(entry.first);
  }
  platform::MutexLock lock(&mutex_);
  for (const std::string& name : changed) {
    const auto it = kept_.find(name);
    // Clear may have dropped it while the files were looked at.
    if (it == kept_.end()) continue;
    kept_bytes_ -= it->second.frame->size();
    kept_.erase(it);
  }
}

void BannerCache::Clear() {
  platform::MutexLock lock(&mutex_);
  kept_.clear();
  kept_bytes_ = 0;
}

std::size_t BannerCache::KeptBytes() const {
  platform::MutexLock lock(&mutex_);
  return kept_bytes_;
}

}  // namespace AdServer
