// AdServer::CampaignStore: the zones and banner files a server serves, kept
// in the report database beside the reports, so that every instance on one
// database serves the same campaigns and an operator changes them while the
// servers run.
//
// Three tables (a schema step of both backends): banner files (content
// name, bytes, SHA-256 digest, size, when added), zone items (zone, order,
// place, content name, the two thresholds as the decimal texts the client
// reads, the three carried texts, start and end as absolute UTC times), and
// an append-only change log (who, when, what, the state before and after),
// plus a change counter that every change raises.
//
// Every change is one transaction together with its change-log row and the
// counter's rise, so a reader sees a zone whole, old or new, never half.
// Content names are immutable, since clients keep banners by name for good:
// a name once stored with some bytes is never given other bytes. A zone
// item may only name a stored banner, and a banner that an item names
// cannot be removed (withdraw the item first).
//
// On PostgreSQL every change also sends a notice on the channel
// kCampaignChannel, so that other instances reload at once; WaitForChange
// listens for it.
//
// Thread safety: every operation may be called from any thread; calls are
// made one at a time on the store's own connection. Failures: operations
// return false, or kFailed, with the database's reason in `*error`; kRefused
// is a change that the rules above do not allow, with the reason for an
// operator in `*error`, and nothing written.
//
// Ownership: owns its database connection, closed by the destructor.
#ifndef QUIBEX_SERVER_STORE_CAMPAIGN_STORE_H_
#define QUIBEX_SERVER_STORE_CAMPAIGN_STORE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/frame_reader.h"

namespace AdServer {

// The largest banner file the server serves, and so stores: every reply
// stays below the frame limit of the network layer.
constexpr std::size_t kMaxBannerBytes = NET::kMaxFrameLength - 64 * 1024;

// The PostgreSQL notice channel of campaign changes.
constexpr const char* kCampaignChannel = "quibex_campaigns";

// One banner file. `bytes` is filled only where a call says so.
struct StoredBanner {
  std::string content;     // its content name: a plain file name
  std::string bytes;       // the file's bytes
  std::string digest_hex;  // SHA-256 of the bytes, 64 lower-case hex digits
  std::int64_t size = 0;
  std::int64_t added_ms = 0;  // ms since 1970 UTC
};

// One banner item of a zone, as it is served.
struct StoredItem {
  std::string place;
  std::string content;             // a stored banner's name
  std::string min_fraction = "0";  // decimal texts, sent as they stand
  std::string min_size_ratio = "0";
  std::string text3;
  std::string text4;
  std::string text7;
  std::int64_t start_ms = 0;  // validity, both ends inclusive: ms since
  std::int64_t end_ms = 0;    // 1970 UTC, whole seconds
};

// Zone name to its items, in their order.
using StoredZones = std::map<std::string, std::vector<StoredItem>>;

// One row of the change log.
struct CampaignChange {
  std::int64_t id = 0;  // rises with every change
  std::int64_t at_ms = 0;
  std::string who;     // CampaignActorOfSession / CampaignActorOfUser
  std::string what;    // "zone set Z", "zones imported", "banner added N", "banner removed N"
  std::string before;  // the state before, as text (a zone as zone-file lines); empty: none
  std::string after;   // the state after, likewise
};

// What a server serves, read in one transaction.
struct CampaignSnapshot {
  std::int64_t version = 0;  // the change counter when it was read
  StoredZones zones;
  std::map<std::string, StoredBanner> banners;  // with their bytes
};

enum class CampaignResult { kDone, kRefused, kFailed };

// Who made a change, for the change log.
std::string CampaignActorOfSession(const std::string& session_tag, const std::string& address);
std::string CampaignActorOfUser(const std::string& unix_user);

class CampaignStore {
 public:
  // Opens the database at `location` (a SQLite file or a PostgreSQL URI, as
  // ReportStore::Open), bringing its schema up to date. Null, with
  // `*error`, when it cannot be opened or migrated.
  static std::unique_ptr<CampaignStore> Open(const std::string& location, std::string* error);
  virtual ~CampaignStore() = default;

  // The change counter (0 for a store never changed).
  virtual bool Version(std::int64_t* version, std::string* error) = 0;
  // True in `*any` when at least one zone item is stored.
  virtual bool HasZones(bool* any, std::string* error) = 0;
  // Everything served, banners with their bytes.
  virtual bool Snapshot(CampaignSnapshot* snapshot, std::string* error) = 0;
  virtual bool Zones(StoredZones* zones, std::string* error) = 0;
  // Every banner, by name, without its bytes.
  virtual bool Banners(std::vector<StoredBanner>* banners, std::string* error) = 0;
  // Up to `limit` changes, newest first, with ids below `before_id` (0: from
  // the newest).
  virtual bool History(std::int64_t before_id, std::size_t limit,
                       std::vector<CampaignChange>* changes, std::string* error) = 0;

  // Stores a banner. Refused: a name that is not a plain file name, bytes
  // that are empty or above `max_bytes`, a name stored with other bytes. The
  // same bytes again change nothing (kDone, no log row).
  virtual CampaignResult AddBanner(const std::string& content, const std::string& bytes,
                                   std::size_t max_bytes, const std::string& who,
                                   std::string* error) = 0;
  // Refused: no such banner, or an item names it.
  virtual CampaignResult RemoveBanner(const std::string& content, const std::string& who,
                                      std::string* error) = 0;
  // Replaces the zone's items whole (no items: the zone goes). Refused: an
  // empty zone name, an item naming no stored banner, an end before its
  // start.
  virtual CampaignResult SetZone(const std::string& zone, const std::vector<StoredItem>& items,
                                 const std::string& who, std::string* error) = 0;
  // Replaces every zone, and adds `banners` (with bytes) that are not yet
  // stored, in one change; refused as AddBanner and SetZone are.
  virtual CampaignResult Import(const StoredZones& zones, const std::vector<StoredBanner>& banners,
                                std::size_t max_banner_bytes, const std::string& who,
                                std::string* error) = 0;

  // Returns when another connection may have changed the store (a notice
  // on PostgreSQL) or after `wait`, whichever comes first; the caller then
  // reads Version. False, with `*error`, when the connection failed (the
  // caller waits and tries again). It holds the connection for its wait, so
  // a watcher opens a store of its own for it.
  virtual bool WaitForChange(std::chrono::milliseconds wait, std::string* error) = 0;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_CAMPAIGN_STORE_H_
