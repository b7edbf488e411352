// Host name resolution behind one replaceable function, so that a test can
// put a resolver in place that blocks until it is released, and so show
// what a resolver that never answers does to the layers above.
//
// Thread safety: ResolveHost may be called from any thread at any time.
// ReplaceResolverForTesting swaps the function atomically; a lookup that has
// begun keeps the function it started with.
#ifndef QUIBEX_PLATFORM_HOST_LOOKUP_H_
#define QUIBEX_PLATFORM_HOST_LOOKUP_H_

#include <cstdint>
#include <string>

namespace platform {

// Resolves a host name or dotted IPv4 text to its first IPv4 address, in
// network byte order. False when the host does not resolve.
using ResolveFunction = bool (*)(const std::string& host, std::uint32_t* address_network_order);

// Resolves through the installed function: SocketResolve unless a test
// replaced it. It may block for as long as the system's resolver takes.
bool ResolveHost(const std::string& host, std::uint32_t* address_network_order);

// Installs `resolve` (null puts SocketResolve back) and returns the function
// installed before.
ResolveFunction ReplaceResolverForTesting(ResolveFunction resolve);

}  // namespace platform

#endif  // QUIBEX_PLATFORM_HOST_LOOKUP_H_
