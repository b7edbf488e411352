/*
 * Checks the one-line text DescribeZoneChanges gives for a pair of zone tables. One table is
 * copied and edited so that a single comparison meets an added zone, a removed one, an untouched
 * one and three changed in different ways.
 */
#include "server/core/zone_table_changes.h"

#include <gtest/gtest.h>

namespace AdServer {
namespace {

ADE::BannerItem Item(const std::string& content) {
  ADE::BannerItem item;
  item.placeId = "P";
  item.contentName = content;
  item.startTime = "01.01.2009 00:00:00";
  item.endTime = "31.12.2099 00:00:00";
  return item;
}

TEST(ZoneTableChangesTest, NamesTheZonesAddedRemovedAndChanged) {
  const ZoneTable before = {{"KEPT", {Item("a.gif")}},
                            {"GONE", {Item("b.gif")}},
                            {"MORE", {Item("c.gif")}},
                            {"MOVED", {Item("d.gif"), Item("e.gif")}},
                            {"ALTERED", {Item("f.gif")}}};
  ZoneTable after = before;
  after.erase("GONE");
  after["NEW"] = {Item("g.gif"), Item("h.gif")};
  after["MORE"].push_back(Item("i.gif"));
  // The same two items in another order: the position of an item alone makes MOVED a changed zone.
  std::swap(after["MOVED"][0], after["MOVED"][1]);
  after["ALTERED"][0].endTime = "31.12.2099 00:00:01";
  // Totals are those of the second table: KEPT 1, MORE 2, MOVED 2, ALTERED 1 and NEW 2 make 8
  // items.
  const struct {
    ZoneTable from, to;
    const char* text;
  } cases[] = {
      {before, after,
       "zones added: NEW; removed: GONE; changed: ALTERED, MORE, MOVED; 8 items in 5 zones"},
      {before, before, "no zone changed; 6 items in 5 zones"},
      {ZoneTable(), before, "zones added: ALTERED, GONE, KEPT, MORE, MOVED; 6 items in 5 zones"},
      {before, ZoneTable(), "zones removed: ALTERED, GONE, KEPT, MORE, MOVED; 0 items in 0 zones"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeZoneChanges(c.from, c.to), c.text);
}

}  // namespace
}  // namespace AdServer
