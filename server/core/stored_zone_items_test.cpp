/*
 * Builds the same two zones twice, once by parsing zone-file text and once as stored items, and
 * serves each copy through its own RequestHandler. The replies must agree byte for byte, so any
 * difference in defaults, number spelling or time formatting between the two paths shows up here.
 */
#include "server/core/stored_zone_items.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/core/request_handler.h"
#include "server/core/served_campaign.h"

namespace AdServer {
namespace {

// Two zones whose items use every key, with absolute times (so that the
// moment of reading does not matter) and thresholds in several spellings.
const char kZoneFile[] =
    "[banner]\n"
    "zone = MAIN\n"
    "place = P_BEFORE\n"
    "content = paid.gif\n"
    "min_fraction = 0.50\n"
    "min_size_ratio = 1e-3\n"
    "start = 05.03.2009 07:04:09\n"
    "end = 31.12.9999 23:59:59\n"
    "text3 = three\n"
    "text4 = four and more\n"
    "text7 = http://example.invalid/?a=1\n"
    "[banner]\n"
    "zone = MAIN\n"
    "place = P_AFTER\n"
    "content = free.gif\n"
    "start = 01.01.1970\n"
    "end = 29.02.2024 12:00:00\n"
    "[banner]\n"
    "zone = OTHER\n"
    "place = P_OTHER\n"
    "content = other.gif\n"
    "min_fraction = +.5\n"
    "start = 31.12.1969 23:59:59\n"
    "end = 01.01.2000\n";

// Must mirror kZoneFile item for item: a change to one needs the same change in the other.
// Thresholds keep their spelling ("0.50", "+.5"), and times are milliseconds since 1970 in UTC.
StoredZones SameZonesStored() {
  StoredZones zones;
  StoredItem paid;
  paid.place = "P_BEFORE";
  paid.content = "paid.gif";
  paid.min_fraction = "0.50";
  paid.min_size_ratio = "1e-3";
  paid.start_ms = 1236236649000;
  paid.end_ms = 253402300799000;
  paid.text3 = "three";
  paid.text4 = "four and more";
  paid.text7 = "http://example.invalid/?a=1";
  StoredItem free;
  free.place = "P_AFTER";
  // The file leaves out this item's thresholds and texts, so they stay unset here too;
  // StoredItem's defaults have to be served as the parser's "0" and empty strings.
  free.content = "free.gif";
  free.start_ms = 0;
  free.end_ms = 1709208000000;
  StoredItem other;
  other.place = "P_OTHER";
  other.content = "other.gif";
  other.min_fraction = "+.5";
  // One second before 1970, 31.12.1969 23:59:59, which checks that negative times are formatted
  // correctly.
  other.start_ms = -1000;
  other.end_ms = 946684800000;
  zones["MAIN"] = {paid, free};
  zones["OTHER"] = {other};
  return zones;
}

// Sends one serialized zone request through the handler and returns the reply bytes. A refusal is
// recorded with EXPECT because ASSERT macros cannot be used in a function that returns a value.
std::string ZoneReply(const RequestHandler& handler, const std::string& zone) {
  ADE::Message request(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  request.zone = zone;
  std::string bytes;
  request.SerializeTo(bytes);
  const Outcome outcome = handler.Handle(bytes.data(), static_cast<int>(bytes.size()), "127.0.0.1");
  EXPECT_FALSE(outcome.refused) << outcome.result;
  return outcome.reply;
}

TEST(StoredZoneItemsTest, AZoneReplyFromStoredItemsIsTheBytesOfTheSameItemsFromAZoneFile) {
  ZoneTable from_file;
  std::string error;
  ASSERT_TRUE(ParseZoneFile(kZoneFile, platform::SystemTime(), &from_file, &error)) << error;
  const RequestHandler file_handler(&from_file, "", nullptr, 100);
  CampaignSnapshot snapshot;
  snapshot.zones = SameZonesStored();
  auto stored = std::make_shared<ServedCampaign>();
  ASSERT_TRUE(CampaignOfSnapshot(snapshot, nullptr, 100, stored.get(), &error)) << error;
  const CampaignSlot slot(stored);
  const RequestHandler store_handler(&slot, "", nullptr, 100);
  // "NONE" is in neither table, so the replies for an unknown zone are compared as well.
  for (const char* zone : {"MAIN", "OTHER", "NONE"}) {
    const std::string reply = ZoneReply(file_handler, zone);
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(ZoneReply(store_handler, zone), reply) << zone;
  }
}

}  // namespace
}  // namespace AdServer
