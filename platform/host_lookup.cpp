/*
 * Sends each lookup through one atomic function pointer, which starts as SocketResolve and is
 * exchanged in one step, so a swap needs no lock.
 */
#include "platform/host_lookup.h"

#include <atomic>

#include "platform/socket.h"

namespace platform {
namespace {

std::atomic<ResolveFunction> g_resolve{&SocketResolve};

}  // namespace

bool ResolveHost(const std::string& host, std::uint32_t* address_network_order) {
  return g_resolve.load()(host, address_network_order);
}

ResolveFunction ReplaceResolverForTesting(ResolveFunction resolve) {
  return g_resolve.exchange(resolve != nullptr ? resolve : &SocketResolve);
}

}  // namespace platform
