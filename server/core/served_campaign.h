// What the server serves, as one immutable value: the zone table and, for a
// server serving the campaign store (campaign_store.h), the stored banners
// as the frames of their file replies, made ahead. A change replaces the
// whole value (CampaignSlot), so that a reply is built from one value, old
// or new, never a mix of the two, and no request reads the database.
//
// A server serving a zone file (zone_file.h) has only the zone table here;
// its banners come from the banner folder (banner_cache.h).
//
// Thread safety: a ServedCampaign is never changed once it is shared, so
// any number of threads read it at once. CampaignSlot's functions may be
// called from any thread; its lock guards the pointer's copy only (a leaf).
//
// Ownership: the slot shares the current value with the replies being
// built from it; a replaced value goes when the last of them lets it go.
#ifndef QUIBEX_SERVER_CORE_SERVED_CAMPAIGN_H_
#define QUIBEX_SERVER_CORE_SERVED_CAMPAIGN_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mutex.h"
#include "server/core/zone_file.h"
#include "server/store/campaign_store.h"

namespace AdServer {

// One stored banner's file reply as it goes on the wire (length field and
// encrypted message), shared by every connection sending it.
struct StoredBannerFrame {
  std::shared_ptr<const std::string> frame;
  std::size_t bytes = 0;  // the banner's own size
  std::string digest_hex;
};

struct ServedCampaign {
  ZoneTable zones;
  // Whether zones and banners come from the campaign store; otherwise from
  // the zone file and the banner folder.
  bool stored = false;
  // The store's change counter the value was read at (for a zone file, when
  // the server started).
  std::int64_t version = 0;
  // Stored only: the banners by content name, and their frames' bytes.
  std::unordered_map<std::string, StoredBannerFrame> banners;
  std::size_t frame_bytes = 0;
  // Stored banners above the size limit, left out.
  std::vector<std::string> too_large;
};

// The value served from a store's snapshot. Banners above `max_file_bytes`
// are left out (listed in too_large). A banner of `previous` with the same
// name and digest keeps its frame, so that a change to one zone encrypts
// nothing again. False, with `*error`, when a frame cannot be made (no pass
// phrase).
bool CampaignOfSnapshot(const CampaignSnapshot& snapshot, const ServedCampaign* previous,
                        std::size_t max_file_bytes, ServedCampaign* campaign, std::string* error);

// The value served from a zone file's table.
std::shared_ptr<const ServedCampaign> CampaignOfZoneFile(ZoneTable zones, std::int64_t version);

// What the log says of a value read from the store: "version N, Z zones, I
// items, B banners", then the banners left out, and a warning when the
// frames take more than `kept_limit` bytes (the budget's share for banners).
std::string DescribeStoredCampaign(const ServedCampaign& campaign, std::size_t kept_limit);

class CampaignSlot {
 public:
  explicit CampaignSlot(std::shared_ptr<const ServedCampaign> initial);
  CampaignSlot(const CampaignSlot&) = delete;
  CampaignSlot& operator=(const CampaignSlot&) = delete;

  // The value served now; never null.
  std::shared_ptr<const ServedCampaign> Current() const EXCLUDES(mutex_);
  // Serves `next` (not null) from now on.
  void Replace(std::shared_ptr<const ServedCampaign> next) EXCLUDES(mutex_);
  // The frame bytes of the stored banners served now, for the memory
  // budget; no lock.
  std::size_t FrameBytes() const { return frame_bytes_; }

 private:
  mutable platform::Mutex mutex_;
  std::shared_ptr<const ServedCampaign> current_ GUARDED_BY(mutex_);
  std::atomic<std::size_t> frame_bytes_{0};
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_SERVED_CAMPAIGN_H_
