/*
 * Moves pipes from a live list to a closed list and then out for deletion, while tracking which
 * threads are still calling into them. BeginClose and EndClose bracket a close; TakeLive empties
 * the live list of pipes that are not closing. Pins are pairs of pipe and thread under the same
 * mutex as the lists, and each call that drops one signals released_, on which TakeForDeletion
 * waits.
 */
#include "net/pipe_lists.h"

#include <algorithm>

namespace NET {

void PipeLists::AddAnnouncing(Pipe* pipe) {
  platform::MutexLock lock(&mutex_);
  live_.push_back(Entry{pipe, false, true, 0});
  live_index_[pipe] = std::prev(live_.end());
  AddPin(pipe);
}

void PipeLists::Announced(const Pipe* pipe) {
  platform::MutexLock lock(&mutex_);
  const auto it = FindLive(pipe);
  if (it != live_.end()) it->announcing = false;
  // Runs even if TakeLive has already removed the entry; a leftover pin would block another thread
  // in TakeForDeletion.
  RemovePin(pipe);
  released_.SignalAll();
}

Pipe* PipeLists::BeginClose(const IPipe* pipe) {
  platform::MutexLock lock(&mutex_);
  const auto it = FindLive(pipe);
  if (it == live_.end() || it->closing) return nullptr;
  it->closing = true;
  AddPin(it->pipe);
  return it->pipe;
}

void PipeLists::EndClose(Pipe* pipe) {
  platform::MutexLock lock(&mutex_);
  const auto it = FindLive(pipe);
  if (it != live_.end()) EraseLive(it);
  closed_.push_back(pipe);
  RemovePin(pipe);
  released_.SignalAll();
}

// A pipe listed during a round joins it only if the cursor has not reached the end, because
// push_back leaves an end iterator at the end.
Pipe* PipeLists::NextToProbe(std::uint64_t round) {
  platform::MutexLock lock(&mutex_);
  if (round != cursor_round_) {
    cursor_round_ = round;
    cursor_ = live_.begin();
  }
  while (cursor_ != live_.end()) {
    Entry& entry = *cursor_++;
    if (entry.closing || entry.announcing || entry.probed_round == round) continue;
    entry.probed_round = round;
    AddPin(entry.pipe);
    return entry.pipe;
  }
  return nullptr;
}

void PipeLists::Unpin(const Pipe* pipe) {
  platform::MutexLock lock(&mutex_);
  RemovePin(pipe);
  released_.SignalAll();
}

std::vector<Pipe*> PipeLists::TakeLive() {
  platform::MutexLock lock(&mutex_);
  std::vector<Pipe*> taken;
  for (auto it = live_.begin(); it != live_.end();) {
    auto next = std::next(it);
    // A closing pipe's closer moves it to the closed pipes.
    if (!it->closing) {
      taken.push_back(it->pipe);
      EraseLive(it);
    }
    it = next;
  }
  return taken;
}

std::vector<Pipe*> PipeLists::TakeForDeletion(const std::vector<Pipe*>& taken) {
  platform::MutexLock lock(&mutex_);
  // Wait gives up the mutex, so the lists and pins may have changed on waking and everything is
  // checked again. The thread's own pins do not count, as waiting for them here would never end.
  for (;;) {
    bool busy = ClosingByOthers();
    for (const Pipe* pipe : closed_) busy = busy || PinnedByOthers(pipe);
    for (const Pipe* pipe : taken) busy = busy || PinnedByOthers(pipe);
    if (!busy) break;
    released_.Wait(&mutex_);
  }
  std::vector<Pipe*> doomed;
  std::list<Pipe*> kept;
  // With closed_ holding A and B, `taken` holding C, and B pinned by this thread, A and C are
  // returned and closed_ keeps B.
  for (Pipe* pipe : closed_) (PinnedBySelf(pipe) ? kept.push_back(pipe) : doomed.push_back(pipe));
  for (Pipe* pipe : taken) (PinnedBySelf(pipe) ? kept.push_back(pipe) : doomed.push_back(pipe));
  closed_.swap(kept);
  return doomed;
}

std::vector<Pipe*> PipeLists::TakeClosed() {
  platform::MutexLock lock(&mutex_);
  std::vector<Pipe*> taken;
  for (auto it = closed_.begin(); it != closed_.end();) {
    if (Pinned(*it)) {
      ++it;
    } else {
      taken.push_back(*it);
      it = closed_.erase(it);
    }
  }
  return taken;
}

void PipeLists::AddClosed(Pipe* pipe) {
  platform::MutexLock lock(&mutex_);
  closed_.push_back(pipe);
}

std::size_t PipeLists::LiveCount() const {
  platform::MutexLock lock(&mutex_);
  return live_.size();
}

std::size_t PipeLists::ClosedCount() const {
  platform::MutexLock lock(&mutex_);
  return closed_.size();
}

PipeLists::Entries::iterator PipeLists::FindLive(const IPipe* pipe) {
  const auto found = live_index_.find(pipe);
  return found == live_index_.end() ? live_.end() : found->second;
}

void PipeLists::EraseLive(Entries::iterator it) {
  // A cursor left on the erased entry would dangle when the round goes on.
  if (cursor_ == it) ++cursor_;
  live_index_.erase(it->pipe);
  live_.erase(it);
}

void PipeLists::AddPin(const Pipe* pipe) { pins_.emplace_back(pipe, std::this_thread::get_id()); }

void PipeLists::RemovePin(const Pipe* pipe) {
  // Drops a single match, so nested pins count separately: when a probe closes its pipe on the
  // same thread, EndClose removes one of two pins and the other holds until Unpin.
  const auto pin =
      std::find(pins_.begin(), pins_.end(), std::make_pair(pipe, std::this_thread::get_id()));
  if (pin != pins_.end()) pins_.erase(pin);
}

bool PipeLists::Pinned(const Pipe* pipe) const {
  return std::any_of(pins_.begin(), pins_.end(),
                     [pipe](const auto& pin) { return pin.first == pipe; });
}

bool PipeLists::PinnedByOthers(const Pipe* pipe) const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(pins_.begin(), pins_.end(), [pipe, self](const auto& pin) {
    return pin.first == pipe && pin.second != self;
  });
}

bool PipeLists::PinnedBySelf(const Pipe* pipe) const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(pins_.begin(), pins_.end(), [pipe, self](const auto& pin) {
    return pin.first == pipe && pin.second == self;
  });
}

bool PipeLists::ClosingByOthers() const {
  // A closing entry is pinned by its closer.
  for (const Entry& entry : live_) {
    if (entry.closing && PinnedByOthers(entry.pipe)) return true;
  }
  return false;
}

}  // namespace NET
