/*
 * Copies stored zones into a zone table under the same names, in item order; a zone without items
 * still gets an entry.
 */
#include "server/core/stored_zone_items.h"

#include "server/store/campaign_text.h"

namespace AdServer {

ZoneTable ZoneTableOfStored(const StoredZones& zones) {
  ZoneTable table;
  for (const auto& zone : zones) {
    std::vector<ADE::BannerItem>& items = table[zone.first];
    items.reserve(zone.second.size());
    for (const StoredItem& item : zone.second) items.push_back(ServedItem(item));
  }
  return table;
}

}  // namespace AdServer
