// NET::Lookup: one host name lookup on a thread of its own, so that the
// connecting thread that waits for it can give it up. The system's resolver
// cannot be interrupted; a lookup that is given up ends on its own thread
// later, touching nothing but its own shared state.
#ifndef QUIBEX_NET_LOOKUP_H_
#define QUIBEX_NET_LOOKUP_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/mutex.h"

namespace NET {

// Dotted IPv4 text ("127.0.0.1") in network byte order, without the
// resolver. False for anything else.
bool ParseDottedQuad(const std::string& text, std::uint32_t* address_network_order);

// Thread safety: Wait is called by one thread; Abandon from any thread, at
// any time. The lookup thread and the waiter share the object through
// shared_ptr, so either may go first.
//
// Lookup threads are kept in a process-wide list and joined once they have
// ended (by the next Begin, or by WaitForLookups). While one runs, the module
// is pinned, so its code stays loaded even if the host unloads us.
class Lookup {
 public:
  enum class Outcome { kResolved, kFailed, kAbandoned };

  // Starts resolving `host` with platform::ResolveHost. Null when no thread
  // could be made.
  static std::shared_ptr<Lookup> Begin(const std::string& host);

  // Waits until the lookup ends, Abandon is called, or `keep_waiting`
  // (asked every few milliseconds) returns false.
  Outcome Wait(std::uint32_t* address_network_order, const std::function<bool()>& keep_waiting)
      EXCLUDES(mutex_);
  // Makes Wait return kAbandoned at once.
  void Abandon() EXCLUDES(mutex_);

  Lookup() = default;
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

 private:
  void Finish(bool resolved, std::uint32_t address) EXCLUDES(mutex_);

  platform::Mutex mutex_;
  platform::CondVar changed_;
  bool done_ GUARDED_BY(mutex_) = false;
  bool resolved_ GUARDED_BY(mutex_) = false;
  bool abandoned_ GUARDED_BY(mutex_) = false;
  std::uint32_t address_ GUARDED_BY(mutex_) = 0;
};

// Waits up to `ms` milliseconds for every lookup thread to end, joining
// those that have. True when none is left running.
bool WaitForLookups(int ms);

// The number of lookup threads not yet ended.
int RunningLookupsForTesting();

}  // namespace NET

#endif  // QUIBEX_NET_LOOKUP_H_
