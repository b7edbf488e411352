// The zone table served from the zones the campaign store keeps
// (server/store/campaign_store.h): each stored item becomes the banner item
// its zone-file section would give (ServedItem, campaign_text.h), so that a
// zone reply is the same bytes whichever of the two its items came from.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_SERVER_CORE_STORED_ZONE_ITEMS_H_
#define QUIBEX_SERVER_CORE_STORED_ZONE_ITEMS_H_

#include "server/core/zone_file.h"
#include "server/store/campaign_store.h"

namespace AdServer {

// Every zone with its items, in their order.
ZoneTable ZoneTableOfStored(const StoredZones& zones);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_STORED_ZONE_ITEMS_H_
