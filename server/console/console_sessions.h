// The console's sign-ins: the sessions that a login with the access token
// opens, and the growing delay that failed tokens cost their address.
//
// A session is a random 256-bit id (never the token) that the login sets as
// the console's cookie; it ends at logout or after its lifetime, and at most
// `max_sessions` are held (a login beyond that ends the one that would
// expire first). A failed token (at the login or as a bearer) makes its
// address wait: the next token from it is checked only once a delay has
// passed that doubles with each failure from 1 s up to a cap, and only one
// check per address runs at a time; what comes meanwhile is refused
// unchecked, so guessing from one address costs the delay per guess. An
// address is forgotten after a while without failures, and at most
// `max_addresses` are held (the one whose delay ends first goes). A correct
// token, or a valid session, is never delayed.
//
// Thread safety: every member may be called from any thread at once.
// Times are milliseconds of a steady clock, passed in by the caller.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_SESSIONS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_SESSIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"

namespace AdServer {

struct SessionLimits {
  std::int64_t lifetime_ms = 720LL * 60 * 1000;
  std::size_t max_sessions = 1024;
  std::int64_t first_delay_ms = 1000;
  std::int64_t max_delay_ms = 60000;
  std::int64_t forget_after_ms = 600000;  // without a failure
  std::size_t max_addresses = 4096;
};

class ConsoleSessions {
 public:
  explicit ConsoleSessions(SessionLimits limits = SessionLimits()) : limits_(limits) {}

  // A new session's id (64 hex digits from the system's random source);
  // empty when the system gives no random bytes.
  std::string Open(std::int64_t now_ms);
  // True while `id` names a session that has not ended.
  bool Valid(const std::string& id, std::int64_t now_ms);
  void Close(const std::string& id);
  std::size_t CountForTesting();

  // Asks to check a token from `address`. 0: go ahead, and report the
  // outcome with EndCheck; otherwise the milliseconds until a check may be
  // made (the request is refused unchecked).
  std::int64_t BeginCheck(const std::string& address, std::int64_t now_ms);
  // The outcome of a check that BeginCheck allowed. For a failure, the
  // delay the address now has.
  std::int64_t EndCheck(const std::string& address, bool correct, std::int64_t now_ms);

 private:
  struct Address {
    int failures = 0;
    std::int64_t next_check_ms = 0;
    std::int64_t last_failure_ms = 0;
    bool checking = false;
  };

  const SessionLimits limits_;
  platform::Mutex mutex_;
  std::unordered_map<std::string, std::int64_t> sessions_ GUARDED_BY(mutex_);  // id -> end
  std::unordered_map<std::string, Address> addresses_ GUARDED_BY(mutex_);
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_SESSIONS_H_
