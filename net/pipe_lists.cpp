#include "net/pipe_lists.h"

#include <algorithm>

namespace NET {

void PipeLists::AddLive(Pipe* pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_.push_back(Entry{pipe, false, 0});
}

Pipe* PipeLists::BeginClose(const IPipe* pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : live_) {
    if (static_cast<const IPipe*>(entry.pipe) != pipe) continue;
    if (entry.closing) return nullptr;
    entry.closing = true;
    Pin(entry.pipe);
    return entry.pipe;
  }
  return nullptr;
}

void PipeLists::EndClose(Pipe* pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_.remove_if([pipe](const Entry& entry) { return entry.pipe == pipe; });
  closed_.push_back(pipe);
  ReleasePin(pipe);
  released_.notify_all();
}

Pipe* PipeLists::NextToProbe(std::uint64_t round) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& entry : live_) {
    if (entry.closing || entry.probed_round == round) continue;
    entry.probed_round = round;
    Pin(entry.pipe);
    return entry.pipe;
  }
  return nullptr;
}

void PipeLists::Unpin(const Pipe* pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleasePin(pipe);
  released_.notify_all();
}

std::vector<Pipe*> PipeLists::TakeLive() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Pipe*> taken;
  for (auto it = live_.begin(); it != live_.end();) {
    if (it->closing) {
      ++it;  // its closer moves it to the closed pipes
    } else {
      taken.push_back(it->pipe);
      it = live_.erase(it);
    }
  }
  return taken;
}

std::vector<Pipe*> PipeLists::TakeForDeletion(std::vector<Pipe*> taken) {
  std::unique_lock<std::mutex> lock(mutex_);
  released_.wait(lock, [this, &taken] {
    if (ClosingByOthers()) return false;
    for (const Pipe* pipe : closed_) {
      if (PinnedByOthers(pipe)) return false;
    }
    for (const Pipe* pipe : taken) {
      if (PinnedByOthers(pipe)) return false;
    }
    return true;
  });
  std::vector<Pipe*> doomed(closed_.begin(), closed_.end());
  closed_.clear();
  doomed.insert(doomed.end(), taken.begin(), taken.end());
  return doomed;
}

std::vector<Pipe*> PipeLists::TakeExpired(std::uint32_t now, std::uint32_t age) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Pipe*> expired;
  for (auto it = closed_.begin(); it != closed_.end();) {
    if ((*it)->TimeSinceClose(now) > age && !PinnedByOthers(*it)) {
      expired.push_back(*it);
      it = closed_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

void PipeLists::AddClosed(Pipe* pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_.push_back(pipe);
}

std::size_t PipeLists::LiveCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

std::size_t PipeLists::ClosedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_.size();
}

void PipeLists::Pin(const Pipe* pipe) { pins_.emplace_back(pipe, std::this_thread::get_id()); }

void PipeLists::ReleasePin(const Pipe* pipe) {
  const auto pin =
      std::find(pins_.begin(), pins_.end(), std::make_pair(pipe, std::this_thread::get_id()));
  if (pin != pins_.end()) pins_.erase(pin);
}

bool PipeLists::PinnedByOthers(const Pipe* pipe) const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(pins_.begin(), pins_.end(), [pipe, self](const auto& pin) {
    return pin.first == pipe && pin.second != self;
  });
}

bool PipeLists::ClosingByOthers() const {
  // A closing entry is pinned by its closer.
  return std::any_of(live_.begin(), live_.end(), [this](const Entry& entry) {
    return entry.closing && PinnedByOthers(entry.pipe);
  });
}

}  // namespace NET
