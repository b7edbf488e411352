/*
 * Compares two zone tables by name and then item by item, and puts the differences into one log
 * line. The names are gathered into three lists first, so each part can be left out when its list
 * is empty.
 */
#include "server/core/zone_table_changes.h"

#include <tuple>
#include <vector>

namespace AdServer {
namespace {

// Compares the nine fields the zone-file parser fills in; a field left out here would change
// without being reported. Times are compared as resolved, so an item starting at "now" differs
// after a later reading of the same file.
bool SameItem(const ADE::BannerItem& a, const ADE::BannerItem& b) {
  return std::tie(a.contentName, a.placeId, a.text3, a.text4, a.minFraction, a.minSizeRatio,
                  a.text7, a.startTime,
                  a.endTime) == std::tie(b.contentName, b.placeId, b.text3, b.text4, b.minFraction,
                                         b.minSizeRatio, b.text7, b.startTime, b.endTime);
}

bool SameItems(const std::vector<ADE::BannerItem>& a, const std::vector<ADE::BannerItem>& b) {
  if (a.size() != b.size()) return false;
  // Items are compared by position, so a mere reordering counts as a change.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameItem(a[i], b[i])) return false;
  }
  return true;
}

void AddPart(const char* label, const std::vector<std::string>& zones, std::string* text) {
  // Text still equal to the bare prefix means this is the first part, which takes no "; " before
  // it.
  if (zones.empty()) return;
  *text += *text == "zones " ? label : std::string("; ") + label;
  for (std::size_t i = 0; i < zones.size(); ++i) *text += (i == 0 ? ": " : ", ") + zones[i];
}

}  // namespace

std::string DescribeZoneChanges(const ZoneTable& before, const ZoneTable& after) {
  std::vector<std::string> added, removed, changed;
  for (const auto& zone : after) {
    const auto old = before.find(zone.first);
    if (old == before.end()) {
      added.push_back(zone.first);
    } else if (!SameItems(old->second, zone.second)) {
      changed.push_back(zone.first);
    }
  }
  for (const auto& zone : before) {
    if (after.count(zone.first) == 0) removed.push_back(zone.first);
  }
  std::string text = "zones ";
  AddPart("added", added, &text);
  AddPart("removed", removed, &text);
  AddPart("changed", changed, &text);
  // An untouched prefix means no part was added.
  if (text == "zones ") text = "no zone changed";
  std::size_t items = 0;
  for (const auto& zone : after) items += zone.second.size();
  return text + "; " + std::to_string(items) + " items in " + std::to_string(after.size()) +
         " zones";
}

}  // namespace AdServer
