#include "net/lookup.h"

#include <chrono>
#include <list>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/host_lookup.h"
#include "platform/module_pin.h"

namespace NET {
namespace {

// How often Wait asks its caller whether to go on waiting.
constexpr int kWaitSliceMs = 20;

// The lookup threads of the process. Never destroyed: a lookup thread may
// still end after static objects are gone at exit.
class LookupThreads {
 public:
  struct Entry {
    std::thread thread;
    const void* owner = nullptr;
    bool ended = false;
  };

  // Runs `body` on a new thread for `owner`. False if none could be made.
  bool Run(const void* owner, std::function<void()> body) EXCLUDES(mutex_) {
    platform::MutexLock lock(&mutex_);
    JoinEnded();
    threads_.emplace_back();
    Entry* entry = &threads_.back();
    entry->owner = owner;
    try {
      entry->thread = std::thread([this, entry, body = std::move(body)] {
        body();
        platform::MutexLock done(&mutex_);
        entry->ended = true;
        --running_;
        ended_.SignalAll();
      });
    } catch (const std::system_error&) {
      threads_.pop_back();
      return false;
    }
    ++running_;
    return true;
  }

  bool WaitAll(int ms) EXCLUDES(mutex_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    platform::MutexLock lock(&mutex_);
    while (running_ != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      ended_.WaitFor(&mutex_, left);
    }
    JoinEnded();
    return running_ == 0;
  }

  // Joins the thread of `owner`, whose work is done: only its last
  // instructions are left.
  void Join(const void* owner) EXCLUDES(mutex_) {
    platform::MutexLock lock(&mutex_);
    for (;;) {
      // Also the ended thread of an earlier lookup at the same address.
      JoinEnded();
      auto it = threads_.begin();
      while (it != threads_.end() && it->owner != owner) ++it;
      if (it == threads_.end()) return;  // joined already
      ended_.Wait(&mutex_);
    }
  }

  int Running() EXCLUDES(mutex_) {
    platform::MutexLock lock(&mutex_);
    return running_;
  }

 private:
  // An ended thread has only its last instructions left: the join is short.
  void JoinEnded() REQUIRES(mutex_) {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->ended) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  platform::Mutex mutex_;
  platform::CondVar ended_;
  std::list<Entry> threads_ GUARDED_BY(mutex_);
  int running_ GUARDED_BY(mutex_) = 0;
};

LookupThreads& Threads() {
  static LookupThreads* threads = new LookupThreads;
  return *threads;
}

}  // namespace

bool ParseDottedQuad(const std::string& text, std::uint32_t* address_network_order) {
  unsigned char bytes[4];
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    bytes[part] = static_cast<unsigned char>(value);
  }
  if (at != text.size()) return false;
  // Network byte order: the first number in the lowest address byte.
  std::uint32_t address = 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(&address);
  for (int i = 0; i < 4; ++i) out[i] = bytes[i];
  *address_network_order = address;
  return true;
}

std::shared_ptr<Lookup> Lookup::Begin(const std::string& host) {
  std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();
  // A lookup may outlive the network service's shutdown: keep our code
  // loaded for it.
  platform::PinThisModule();
  const bool started = Threads().Run(lookup.get(), [lookup, host] {
    std::uint32_t address = 0;
    const bool resolved = platform::ResolveHost(host, &address);
    lookup->Finish(resolved, address);
  });
  return started ? lookup : nullptr;
}

Lookup::Outcome Lookup::Wait(std::uint32_t* address_network_order,
                             const std::function<bool()>& keep_waiting) {
  bool resolved;
  {
    platform::MutexLock lock(&mutex_);
    while (!done_ && !abandoned_) {
      if (!keep_waiting()) return Outcome::kAbandoned;
      changed_.WaitFor(&mutex_, std::chrono::milliseconds(kWaitSliceMs));
    }
    if (!done_) return Outcome::kAbandoned;
    resolved = resolved_;
    if (resolved) *address_network_order = address_;
  }
  // The lookup is done: its thread has only its last instructions left.
  Threads().Join(this);
  return resolved ? Outcome::kResolved : Outcome::kFailed;
}

void Lookup::Abandon() {
  platform::MutexLock lock(&mutex_);
  abandoned_ = true;
  changed_.SignalAll();
}

void Lookup::Finish(bool resolved, std::uint32_t address) {
  platform::MutexLock lock(&mutex_);
  done_ = true;
  resolved_ = resolved;
  address_ = address;
  changed_.SignalAll();
}

bool WaitForLookups(int ms) { return Threads().WaitAll(ms); }

int RunningLookupsForTesting() { return Threads().Running(); }

}  // namespace NET
