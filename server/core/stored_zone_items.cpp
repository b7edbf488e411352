#include "server/core/stored_zone_items.h"

#include <cstdint>

namespace AdServer {
namespace {

// Whole seconds at or before `ms`: times before 1970 round down as well.
std::int64_t SecondsOf(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

}  // namespace

ADE::BannerItem BannerItemOfStored(const StoredItem& item) {
  ADE::BannerItem banner;
  banner.contentName = item.content;
  banner.placeId = item.place;
  banner.text3 = item.text3;
  banner.text4 = item.text4;
  banner.minFraction = item.min_fraction;
  banner.minSizeRatio = item.min_size_ratio;
  banner.text7 = item.text7;
  banner.startTime = DayFirstTime(SecondsOf(item.start_ms));
  banner.endTime = DayFirstTime(SecondsOf(item.end_ms));
  return banner;
}

ZoneTable ZoneTableOfStored(const StoredZones& zones) {
  ZoneTable table;
  for (const auto& zone : zones) {
    std::vector<ADE::BannerItem>& items = table[zone.first];
    items.reserve(zone.second.size());
    for (const StoredItem& item : zone.second) items.push_back(BannerItemOfStored(item));
  }
  return table;
}

}  // namespace AdServer
