/*
 * Holds the network and transport services in two owning pointers that the create functions fill
 * and the release functions empty; the transport is bound to the network service when it is made,
 * so it is created second and released first.
 */
#include "service/singletons.h"

#include <new>

#include "net/service.h"
#include "transport/service.h"

namespace QUIBEX {
namespace {

NET::IService* netService = nullptr;
Transport::IService* transportService = nullptr;
// Stays set until replaced, so a test that sets it must put null back.
NET::IService* (*netFactory)() = nullptr;

}  // namespace

bool CreateNetService() {
  netService = netFactory != nullptr ? netFactory() : new (std::nothrow) NET::Service();
  return netService != nullptr;
}

NET::IService* GetNetService() { return netService; }

bool ReleaseNetService() {
  if (netService == nullptr) return false;
  delete netService;
  netService = nullptr;
  return true;
}

bool CreateTransportService(NET::IService* net) {
  transportService = new (std::nothrow) Transport::Service();
  if (transportService == nullptr) return false;
  if (transportService->Init(net)) return true;
  transportService->Shutdown();
  delete transportService;
  transportService = nullptr;
  return false;
}

Transport::IService* GetTransportService() { return transportService; }

bool ReleaseTransportService() {
  if (transportService == nullptr) return false;
  transportService->Shutdown();
  delete transportService;
  transportService = nullptr;
  return true;
}

void SetNetServiceFactoryForTesting(NET::IService* (*factory)()) { netFactory = factory; }

}  // namespace QUIBEX
