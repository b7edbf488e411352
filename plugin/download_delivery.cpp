#include "plugin/download_delivery.h"

#include <cstring>
#include <utility>

#include "host/quibex_host_functions.h"

namespace QUIBEX {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTeardownWait{1000};

std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) +
         std::chrono::milliseconds(1);
}

}  // namespace

bool DeliveryQueue::PushLines(std::vector<std::string> lines) {
  Entry entry;
  entry.lines = std::move(lines);
  platform::MutexLock lock(&mu_);
  return Enqueue(std::move(entry));
}

bool DeliveryQueue::PushStore(std::vector<std::string> lines, std::wstring key, const char* name,
                              const void* data, unsigned int length) {
  Entry entry;
  entry.lines = std::move(lines);
  entry.key = std::move(key);
  std::shared_ptr<Copy> newest;
  {
    platform::MutexLock lock(&mu_);
    newest = newest_copy_.lock();
  }
  // The places of one banner come one after another with the same bytes:
  // they share one copy. The copy never changes once made, so it is
  // compared without the lock.
  bool made = false;
  if (newest != nullptr && newest->name == name && newest->bytes.size() == length &&
      std::memcmp(newest->bytes.data(), data, length) == 0) {
    entry.copy = std::move(newest);
  } else {
    newest.reset();
    try {
      entry.copy = std::make_shared<Copy>();
      entry.copy->name = name;
      entry.copy->bytes.assign(static_cast<const char*>(data), length);
      made = true;
    } catch (...) {  // std::bad_alloc
      platform::MutexLock lock(&mu_);
      ++dropped_;
      return false;
    }
  }
  platform::MutexLock lock(&mu_);
  if (made) ++copies_made_;
  // Room for a new copy: a copy already queued costs nothing more, and an
  // empty queue takes any banner, however large.
  while (!stopped_ && entry.copy->queued == 0 && queued_bytes_ > 0 &&
         queued_bytes_ + length > options_.byteBound) {
    changed_.WaitFor(&mu_, options_.fullPoll);
  }
  if (!stopped_) newest_copy_ = entry.copy;
  return Enqueue(std::move(entry));
}

bool DeliveryQueue::Enqueue(Entry entry) {
  if (stopped_) {
    ++dropped_;
    return false;
  }
  if (entry.copy != nullptr && entry.copy->queued++ == 0) {
    queued_bytes_ += entry.copy->bytes.size();
  }
  entries_.push_back(std::move(entry));
  changed_.SignalAll();
  return true;
}

void DeliveryQueue::Run() {
  for (;;) {
    Entry entry;
    {
      platform::MutexLock lock(&mu_);
      while (!stopped_ && entries_.empty()) changed_.Wait(&mu_);
      if (stopped_) break;
      entry = std::move(entries_.front());
      entries_.pop_front();
      if (entry.copy != nullptr && --entry.copy->queued == 0) {
        queued_bytes_ -= entry.copy->bytes.size();
      }
      delivering_ = true;
      changed_.SignalAll();  // room for a waiting producer
    }
    const bool delivered = Deliver(entry);
    platform::MutexLock lock(&mu_);
    delivering_ = false;
    changed_.SignalAll();
    if (!delivered) break;
  }
  platform::MutexLock lock(&mu_);
  dropped_ += entries_.size();
  entries_.clear();
  queued_bytes_ = 0;
  ended_ = true;
  changed_.SignalAll();
}

bool DeliveryQueue::Deliver(const Entry& entry) {
  auto stopped = [this] {
    platform::MutexLock lock(&mu_);
    return stopped_;
  };
  for (const std::string& line : entry.lines) {
    if (stopped()) return false;
    debugLog(line.c_str());
  }
  if (entry.copy == nullptr) return true;
  if (stopped()) return false;
  // The host copies the bytes during the call; the copy is never written.
  add_to_mem_store(entry.key.c_str(), const_cast<char*>(entry.copy->bytes.data()),
                   static_cast<unsigned int>(entry.copy->bytes.size()));
  return true;
}

void DeliveryQueue::Stop() {
  platform::MutexLock lock(&mu_);
  stopped_ = true;
  changed_.SignalAll();
}

bool DeliveryQueue::Ended() const {
  platform::MutexLock lock(&mu_);
  return ended_;
}

bool DeliveryQueue::WaitEndedUntil(Clock::time_point deadline) {
  platform::MutexLock lock(&mu_);
  while (!ended_) {
    if (Clock::now() >= deadline) return false;
    changed_.WaitFor(&mu_, Left(deadline));
  }
  return true;
}

std::size_t DeliveryQueue::Dropped() const {
  platform::MutexLock lock(&mu_);
  return dropped_ + entries_.size();
}

std::size_t DeliveryQueue::QueuedBytesForTesting() const {
  platform::MutexLock lock(&mu_);
  return queued_bytes_;
}

std::size_t DeliveryQueue::CopiesMadeForTesting() const {
  platform::MutexLock lock(&mu_);
  return copies_made_;
}

bool DeliveryQueue::WaitDeliveredForTesting(Clock::time_point deadline) {
  platform::MutexLock lock(&mu_);
  while (!entries_.empty() || delivering_) {
    if (Clock::now() >= deadline) return false;
    changed_.WaitFor(&mu_, Left(deadline));
  }
  return true;
}

DownloadDelivery::~DownloadDelivery() { ReleaseAtTeardown(kTeardownWait); }

bool DownloadDelivery::Start(const DeliveryOptions& options) {
  std::shared_ptr<DeliveryQueue> queue;
  try {
    queue = std::make_shared<DeliveryQueue>(options);
  } catch (...) {  // std::bad_alloc
    return false;
  }
  if (!threads_.Start(queue, [](DeliveryQueue* record) { record->Run(); })) return false;
  current_ = std::move(queue);
  current_raw_ = current_.get();
  return true;
}

void DownloadDelivery::Stop() {
  if (current_ != nullptr) current_->Stop();
}

void DownloadDelivery::WaitUntil(Clock::time_point deadline) {
  if (current_ != nullptr) current_->WaitEndedUntil(deadline);
}

std::size_t DownloadDelivery::Finish() {
  std::size_t dropped = 0;
  if (current_ != nullptr) {
    current_->Stop();
    dropped = current_->Dropped();
  }
  current_raw_ = nullptr;
  current_.reset();
  JoinEnded();
  return dropped;
}

void DownloadDelivery::JoinEnded() { threads_.JoinEnded(); }

void DownloadDelivery::ReleaseAtTeardown(std::chrono::milliseconds wait) {
  current_raw_ = nullptr;
  current_.reset();
  threads_.ReleaseAtTeardown(wait);
}

void DownloadDelivery::JoinAll() {
  current_raw_ = nullptr;
  current_.reset();
  for (auto& run : threads_.runs()) run.record->Stop();
  threads_.JoinAll();
}

}  // namespace QUIBEX
