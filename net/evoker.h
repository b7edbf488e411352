// NET::Evoker: the subscriber list of an event source, safe against changes
// from any thread while the deriving class delivers an event.
#ifndef QUIBEX_NET_EVOKER_H_
#define QUIBEX_NET_EVOKER_H_

#include <atomic>
#include <list>
#include <thread>

#include "net/ievoker.h"
#include "platform/mutex.h"

namespace NET {

// Thread safety: Subscribe and Unsubscribe may be called from any thread, at
// any time, also from inside a subscriber during a delivery pass. Delivery
// passes are run by one thread at a time (the deriving class's own thread).
//
// Ownership: holds subscribers as plain pointers; never owns, deletes or
// calls them itself (the deriving class calls them in DeliveryPass).
//
// Delivery passes and removal: a pass walks the list without the lock, so
// that a subscriber may call back in. Changes asked for on the delivering
// thread during a pass are held back and applied when the pass ends (then
// Unsubscribe returns false). Unsubscribe from any other thread waits until
// the pass under way has ended and then removes at once (returning true if
// the subscriber was there): once it returns true, no pass can reach that
// subscriber again, so it may be deleted. Consequently a thread must not call
// Unsubscribe while it holds something that a subscriber waits for inside
// its callback. (The rules of the whole stack: THREADS.md.)
class Evoker : public virtual IEvoker {
 public:
  Evoker() = default;
  Evoker(const Evoker&) = delete;
  Evoker& operator=(const Evoker&) = delete;
  // Drops the lists without calling any subscriber.
  ~Evoker() override = default;

  // False only for null. During a pass (on any thread) the subscriber is
  // appended when the pass ends, so it gets events from the next pass on.
  bool Subscribe(IPipeSubscriber* subscriber) override;
  // Detaches the first occurrence. True only if it was detached at once;
  // false for null, for a pointer not in the list, and when called on the
  // delivering thread during a pass (then it is detached at the pass's end).
  bool Unsubscribe(IPipeSubscriber* subscriber) override;

 protected:
  // One delivery pass: calls `call(subscriber)` for every subscriber in list
  // order, without the lock. A subscriber that throws ends the pass; the
  // pending changes are applied all the same.
  template <typename Call>
  void DeliveryPass(Call&& call) {
    PassScope scope(this);
    // While delivering_ is set, nothing but this pass touches subscribers_:
    // changes go to the pending lists or wait for the pass to end.
    for (IPipeSubscriber* subscriber : subscribers_) {
      if (subscriber != nullptr) call(subscriber);
    }
  }

 private:
  class PassScope {
   public:
    explicit PassScope(Evoker* evoker) : evoker_(evoker) { evoker_->BeginPass(); }
    ~PassScope() { evoker_->EndPass(); }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

   private:
    Evoker* evoker_;
  };

  void BeginPass() EXCLUDES(mutex_);
  void EndPass() EXCLUDES(mutex_);
  bool OnDeliveringThread() const REQUIRES(mutex_);
  bool RemoveFirst(IPipeSubscriber* subscriber) REQUIRES(mutex_);

  std::atomic<bool> delivering_{false};  // written under mutex_
  mutable platform::Mutex mutex_;
  // Signalled when a pass ends and when the last waiting Unsubscribe is done.
  platform::CondVar idle_;
  std::thread::id delivering_thread_ GUARDED_BY(mutex_);
  int waiting_unsubscribers_ GUARDED_BY(mutex_) = 0;
  // Changed under mutex_ only while no pass runs; read by the pass without
  // it (see DeliveryPass), so the analysis cannot check it.
  std::list<IPipeSubscriber*> subscribers_;
  std::list<IPipeSubscriber*> pending_subscriptions_ GUARDED_BY(mutex_);
  std::list<IPipeSubscriber*> pending_unsubscriptions_ GUARDED_BY(mutex_);
};

}  // namespace NET

#endif  // QUIBEX_NET_EVOKER_H_
