// The fastest plain program doing the ad port's work: an ad server on epoll
// (Linux) with one thread per processor of its own that answers the load
// run's three requests as quibex-server does, byte for byte, with nothing
// else around them. Each request frame is decrypted in place with the same
// cipher and parsed into the same message; a zone request gets its zone's
// items (read once from the same zone file) in a reply serialized and
// encrypted for it; a file request gets its banner's frame, built and
// encrypted once at start and shared; a report whose id is new is appended
// to a file by one committing thread, every report waiting at once in one
// write and one fdatasync, and is acknowledged by its id once that returned. No log, no
// caps, no time limits, no budget: what is left of quibex-server's time
// beyond this program's is the cost of those and of its design.
//
// Thread safety: RunEpollAdServer owns every thread it starts; it runs until
// the process is ended by a signal.
#ifndef QUIBEX_TOOLS_BENCH_EPOLL_AD_SERVER_H_
#define QUIBEX_TOOLS_BENCH_EPOLL_AD_SERVER_H_

#include <string>

namespace bench {

// Serves the zone file `folder`/zone.ini and the banners in
// `folder`/banners, appending reports to `folder`/epoll_reports.bin (made
// empty first), with the pass phrase set before. Listens on 127.0.0.1 on an
// ephemeral port with a backlog of `backlog`, says "listening on port N" on
// standard error as quibex-server does and serves with `threads` threads (0:
// one per processor this process may run on). Returns non-zero only when it
// cannot read its files, listen or start.
int RunEpollAdServer(const std::string& folder, int threads, int backlog);

}  // namespace bench

#endif  // QUIBEX_TOOLS_BENCH_EPOLL_AD_SERVER_H_
