#include "net/evoker.h"

#include <algorithm>

namespace NET {

bool Evoker::Subscribe(IPipeSubscriber* subscriber) {
  if (subscriber == nullptr) return false;
  platform::MutexLock lock(&mutex_);
  if (delivering_) {
    pending_subscriptions_.push_back(subscriber);
  } else {
    subscribers_.push_back(subscriber);
  }
  return true;
}

bool Evoker::Unsubscribe(IPipeSubscriber* subscriber) {
  if (subscriber == nullptr) return false;
  platform::MutexLock lock(&mutex_);
  if (delivering_) {
    if (OnDeliveringThread()) {
      pending_unsubscriptions_.push_back(subscriber);
      return false;
    }
    // The pass may still call `subscriber`, which the caller may delete as
    // soon as we return: wait for the pass to end. BeginPass holds the next
    // pass back while anyone waits here, so the wait cannot starve.
    ++waiting_unsubscribers_;
    while (delivering_) idle_.Wait(&mutex_);
    if (--waiting_unsubscribers_ == 0) idle_.SignalAll();
  }
  return RemoveFirst(subscriber);
}

void Evoker::BeginPass() {
  platform::MutexLock lock(&mutex_);
  while (waiting_unsubscribers_ != 0) idle_.Wait(&mutex_);
  delivering_thread_ = std::this_thread::get_id();
  delivering_ = true;
}

void Evoker::EndPass() {
  platform::MutexLock lock(&mutex_);
  delivering_ = false;
  delivering_thread_ = std::thread::id();
  // Every pending subscription before any pending unsubscription, each in
  // order of asking; applied under the lock in one go, so that no other
  // thread sees the list half updated.
  subscribers_.splice(subscribers_.end(), pending_subscriptions_);
  for (IPipeSubscriber* subscriber : pending_unsubscriptions_) RemoveFirst(subscriber);
  pending_unsubscriptions_.clear();
  idle_.SignalAll();
}

bool Evoker::OnDeliveringThread() const { return delivering_thread_ == std::this_thread::get_id(); }

bool Evoker::RemoveFirst(IPipeSubscriber* subscriber) {
  auto it = std::find(subscribers_.begin(), subscribers_.end(), subscriber);
  if (it == subscribers_.end()) return false;
  subscribers_.erase(it);
  return true;
}

}  // namespace NET
