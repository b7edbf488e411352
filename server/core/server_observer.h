// AdServer::ServerObserver: what the request handling tells an onlooker (the
// console's metrics) about each request it handles. The calls come from the
// connections' receiving threads, any number at once, with no lock of the
// server's held; an observer counts and returns at once.
#ifndef QUIBEX_SERVER_CORE_SERVER_OBSERVER_H_
#define QUIBEX_SERVER_CORE_SERVER_OBSERVER_H_

#include <cstddef>
#include <cstdint>

namespace AdServer {

enum class ReportOutcome {
  kStored,     // recorded and committed
  kDuplicate,  // the same bytes were recorded before; acknowledged again
  kRefused,    // not recorded: no display report, or the store did not commit
};

class ServerObserver {
 public:
  virtual ~ServerObserver() = default;
  // A request of `kind` (0 for bytes that did not parse) was answered or
  // refused.
  virtual void OnRequest(std::int32_t kind, bool answered) = 0;
  // A display report message's outcome; `commit_seconds` is how long the
  // store took to commit it (0 when it never reached the store).
  virtual void OnReport(ReportOutcome outcome, double commit_seconds) = 0;
  // A file reply carries `bytes` of a banner file.
  virtual void OnBannerBytes(std::size_t bytes) = 0;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_SERVER_OBSERVER_H_
