// The zone table served from the zones the campaign store keeps
// (server/store/campaign_store.h): each stored item becomes the banner item
// its zone-file section would give. Thresholds and the carried texts go out
// as they stand; start and end, absolute UTC milliseconds, go out in the
// day-first form of the zone file (zone_file.h), so that a zone reply is the
// same bytes whichever of the two its items came from.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_SERVER_CORE_STORED_ZONE_ITEMS_H_
#define QUIBEX_SERVER_CORE_STORED_ZONE_ITEMS_H_

#include "ade/message.h"
#include "server/core/zone_file.h"
#include "server/store/campaign_store.h"

namespace AdServer {

ADE::BannerItem BannerItemOfStored(const StoredItem& item);

// Every zone with its items, in their order.
ZoneTable ZoneTableOfStored(const StoredZones& zones);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_STORED_ZONE_ITEMS_H_
