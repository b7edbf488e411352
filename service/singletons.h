// The module-wide network and transport services: one each, reached through
// create, get and release functions, like the ad client service itself.
//
// Thread safety: none. Only the ad client service calls these, on the host's
// thread, one at a time; the pointers have no lock.
#ifndef QUIBEX_SERVICE_SINGLETONS_H_
#define QUIBEX_SERVICE_SINGLETONS_H_

#include "net/iservice.h"
#include "transport/iservice.h"

namespace QUIBEX {

// Constructs a NET::Service and publishes it; Init is the caller's step. True
// if one was made. Call only while none exists.
bool CreateNetService();
NET::IService* GetNetService();
// Deletes it (its destructor shuts it down) and clears the pointer; false if
// there was none.
bool ReleaseNetService();

// Constructs a Transport::Service, publishes it and binds it to `net`. True
// if the binding succeeded; otherwise it is shut down, deleted and cleared.
bool CreateTransportService(NET::IService* net);
Transport::IService* GetTransportService();
// Shuts it down, deletes it, clears the pointer; false if there was none.
bool ReleaseTransportService();

// Makes the network service that CreateNetService publishes (a new
// NET::Service when null, the default), so that a test can give one whose
// socket library refuses to start.
void SetNetServiceFactoryForTesting(NET::IService* (*factory)());

}  // namespace QUIBEX

#endif  // QUIBEX_SERVICE_SINGLETONS_H_
