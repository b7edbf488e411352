// The text forms of the campaign store's zones and banners: an item as the
// lines of a zone file (server/core/zone_file.h) with absolute times, as
// `zones export` prints it and the change log keeps it before and after a
// change; the day-first time the client reads; and the checks that keep an
// item writable as such lines and readable by the client.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_SERVER_STORE_CAMPAIGN_TEXT_H_
#define QUIBEX_SERVER_STORE_CAMPAIGN_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ade/message.h"
#include "server/store/campaign_store.h"

namespace AdServer {

// The first and last whole second, in ms since 1970 UTC, of the years the
// client can read (1 to 9999).
extern const std::int64_t kFirstCampaignMs;
extern const std::int64_t kLastCampaignMs;

// `ms` (a whole second from kFirstCampaignMs to kLastCampaignMs) as the
// client reads it: "05.03.2009 07:04:09", UTC.
std::string CampaignDayFirst(std::int64_t ms);
// The inverse: "DD.MM.YYYY HH:MM:SS" (two-digit fields, four-digit year) to
// ms; false for any other form or a date that does not exist.
bool CampaignMsOfDayFirst(const std::string& text, std::int64_t* ms);

// A stored item as the client gets it in a zone reply: the same fields as
// ParseZoneFile gives for the item's zone-file lines (ZoneText).
ADE::BannerItem ServedItem(const StoredItem& item);
// The inverse, for an item read from a zone file; false when a time is not
// in the day-first form.
bool StoredItemOf(const ADE::BannerItem& served, StoredItem* item);

// A decimal real as a zone file gives it: an optional sign, digits with an
// optional fraction, an optional exponent ("0.5", "-1", "2.5e-1", ".5").
bool IsDecimalText(const std::string& text);
// True when the client, which reads a threshold as a 32-bit real and takes
// one beyond that range as 0 (so "1e39" meant to count nothing would count
// every sample), reads `text` as a finite number.
bool FitsClientReal(const std::string& text);
// Both: a threshold that is sent as it stands.
inline bool IsThresholdText(const std::string& text) {
  return IsDecimalText(text) && FitsClientReal(text);
}

// Null when the item can be stored in zone `zone`; otherwise why not, for an
// operator. Every text is non-empty where the client needs one (zone, place,
// content), holds no control byte and no space at either end (a zone file
// drops them), the content is a plain file name, the thresholds are
// threshold texts, and the times are whole seconds in the client's years
// with the end not before the start.
bool CheckCampaignItem(const std::string& zone, const StoredItem& item, std::string* why);
// The same for a zone name alone.
bool CheckZoneName(const std::string& zone, std::string* why);

// The zone's items as zone-file lines, each item a [banner] section led by
// an empty line but the first: every key but an empty text3, text4 or text7,
// times absolute. Empty for no items.
std::string ZoneText(const std::string& zone, const std::vector<StoredItem>& items);
// Every zone's, in the order of their names, sections separated likewise.
std::string ZonesText(const StoredZones& zones);
// One comment line of a zone file for a banner file:
// "# banner NAME: N bytes, SHA-256 HEX\n".
std::string BannerText(const StoredBanner& banner);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_CAMPAIGN_TEXT_H_
