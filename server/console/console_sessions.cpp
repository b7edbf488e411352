/*
 * Keeps two tables under one mutex: session ids with their end times, and addresses with their
 * failed token checks. Expiry runs on no timer; stale entries go when a later call meets them or a
 * full table needs room. A token check is a pair of calls, BeginCheck and then EndCheck, with the
 * lock released between them, so the `checking` mark is what holds off a second check.
 */
#include "server/console/console_sessions.h"

#include <sys/random.h>

#include <algorithm>

namespace AdServer {
namespace {

// Removes the entry of `map` with the least `key(value)`.
template <typename Map, typename Key>
void EraseLeast(Map* map, Key key) {
  auto least = std::min_element(map->begin(), map->end(), [&key](const auto& a, const auto& b) {
    return key(a.second) < key(b.second);
  });
  if (least != map->end()) map->erase(least);
}

}  // namespace

std::string ConsoleSessions::Open(std::int64_t now_ms) {
  unsigned char bytes[32];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kDigits[b >> 4];
    id += kDigits[b & 15];
  }
  platform::MutexLock lock(&mutex_);
  // Expired sessions are swept only at the bound; a live one is ended only if that frees no place.
  if (sessions_.size() >= limits_.max_sessions) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      it = it->second <= now_ms ? sessions_.erase(it) : std::next(it);
    }
  }
  if (sessions_.size() >= limits_.max_sessions) {
    EraseLeast(&sessions_, [](std::int64_t end) { return end; });
  }
  sessions_[id] = now_ms + limits_.lifetime_ms;
  return id;
}

bool ConsoleSessions::Valid(const std::string& id, std::int64_t now_ms) {
  platform::MutexLock lock(&mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  if (it->second > now_ms) return true;
  sessions_.erase(it);
  return false;
}

void ConsoleSessions::Close(const std::string& id) {
  platform::MutexLock lock(&mutex_);
  sessions_.erase(id);
}

std::size_t ConsoleSessions::CountForTesting() {
  platform::MutexLock lock(&mutex_);
  return sessions_.size();
}

std::int64_t ConsoleSessions::BeginCheck(const std::string& address, std::int64_t now_ms) {
  platform::MutexLock lock(&mutex_);
  auto it = addresses_.find(address);
  // An entry under check is kept, since its EndCheck is still to come.
  if (it != addresses_.end() && !it->second.checking &&
      now_ms - it->second.last_failure_ms > limits_.forget_after_ms) {
    addresses_.erase(it);
    it = addresses_.end();
  }
  if (it == addresses_.end()) {
    if (addresses_.size() >= limits_.max_addresses) {
      EraseLeast(&addresses_,
                 [](const Address& a) { return a.checking ? INT64_MAX : a.next_check_ms; });
    }
    it = addresses_.emplace(address, Address()).first;
  }
  Address& a = it->second;
  // The running check's delay has normally passed, so the difference would be zero or less; at
  // least 1 is returned because 0 means go ahead.
  if (a.checking) return std::max<std::int64_t>(a.next_check_ms - now_ms, 1);
  if (a.next_check_ms > now_ms) return a.next_check_ms - now_ms;
  a.checking = true;
  return 0;
}

std::int64_t ConsoleSessions::EndCheck(const std::string& address, bool correct,
                                       std::int64_t now_ms) {
  platform::MutexLock lock(&mutex_);
  const auto it = addresses_.find(address);
  if (it == addresses_.end()) return 0;
  Address& a = it->second;
  a.checking = false;
  if (correct) {
    addresses_.erase(it);
    return 0;
  }
  std::int64_t delay = limits_.first_delay_ms;
  // With the default limits, five earlier failures give 32000 ms and six give 64000, cut to 60000.
  // Stopping at the cap also keeps a long run of failures from overflowing `delay`.
  for (int i = 0; i < a.failures && delay < limits_.max_delay_ms; ++i) delay *= 2;
  delay = std::min(delay, limits_.max_delay_ms);
  ++a.failures;
  a.last_failure_ms = now_ms;
  a.next_check_ms = now_ms + delay;
  return delay;
}

}  // namespace AdServer
