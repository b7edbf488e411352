// The event-driven load of the server load run (Linux): a few threads, each
// with an epoll set, drive any number of clients at once. Every client sends
// its frames in order, each on a connection of its own as the engine makes
// them, with no pause: connect, send the frame, read one whole reply frame,
// close, next. The frames are built before the run, so the timed window holds
// only the exchanges and the checks of the replies.
//
// Thread safety: RunEventLoad starts and joins its threads; the check may be
// called on any of them at once.
#ifndef QUIBEX_TOOLS_BENCH_EVENT_LOAD_H_
#define QUIBEX_TOOLS_BENCH_EVENT_LOAD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct EventLoadOptions {
  std::uint16_t port = 0;  // on 127.0.0.1
  // When not empty, client c connects to ports[c % ports.size()] instead:
  // the clients spread over several servers without a balancer between.
  std::vector<std::uint16_t> ports;
  // frames[c]: the encrypted request frames of client c, sent in order.
  std::vector<std::vector<std::string>> frames;
  // True when `reply` (a whole frame, length included) answers frame k of
  // client c. Called once per distinct reply per thread for replies that
  // equal one seen before for the same request: see RunEventLoad.
  std::function<bool(int c, int k, const std::string& reply)> check;
  int threads = 1;
  // Client c connects from 127.0.0.2 + c % sources, so that the server's cap
  // per peer address sees many peers, none of them a balancer's 127.0.0.1.
  int sources = 16;
  std::chrono::milliseconds time_limit{60000};  // the rest counts as lost
};

struct EventLoadFigures {
  std::vector<long long> micros;  // connect to whole reply, of each answered request
  int answered = 0;
  int lost = 0;
  double seconds = 0;    // from the start to the last answer
  double own_cpu_s = 0;  // processor time of the load threads
};

// Runs the load. A reply equal byte for byte to one that passed the check
// for the same `key` (the caller's key of frame k of client c, say the
// banner asked for) passes without the check, so that checking a shared
// banner frame costs a comparison rather than a decryption.
EventLoadFigures RunEventLoad(const EventLoadOptions& options,
                              const std::function<std::string(int c, int k)>& key);

}  // namespace bench

#endif  // QUIBEX_TOOLS_BENCH_EVENT_LOAD_H_
