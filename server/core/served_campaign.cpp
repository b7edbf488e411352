#include "server/core/served_campaign.h"

#include <utility>

#include "server/core/reply_frame.h"
#include "server/core/stored_zone_items.h"

namespace AdServer {

bool CampaignOfSnapshot(const CampaignSnapshot& snapshot, const ServedCampaign* previous,
                        std::size_t max_file_bytes, ServedCampaign* campaign, std::string* error) {
  ServedCampaign made;
  made.stored = true;
  made.version = snapshot.version;
  made.zones = ZoneTableOfStored(snapshot.zones);
  for (const auto& entry : snapshot.banners) {
    const StoredBanner& banner = entry.second;
    if (banner.bytes.size() > max_file_bytes) {
      made.too_large.push_back(entry.first);
      continue;
    }
    StoredBannerFrame kept;
    if (previous != nullptr) {
      const auto it = previous->banners.find(entry.first);
      if (it != previous->banners.end() && it->second.digest_hex == banner.digest_hex) {
        kept = it->second;
      }
    }
    if (kept.frame == nullptr) {
      kept.frame = FileReplyFrame(entry.first, banner.bytes);
      kept.bytes = banner.bytes.size();
      kept.digest_hex = banner.digest_hex;
      if (kept.frame == nullptr) {
        *error = "cannot encrypt the file reply of " + entry.first + ": no pass phrase";
        return false;
      }
    }
    made.frame_bytes += kept.frame->size();
    made.banners.emplace(entry.first, std::move(kept));
  }
  *campaign = std::move(made);
  return true;
}

std::shared_ptr<const ServedCampaign> CampaignOfZoneFile(ZoneTable zones, std::int64_t version) {
  auto campaign = std::make_shared<ServedCampaign>();
  campaign->zones = std::move(zones);
  campaign->version = version;
  return campaign;
}

std::string DescribeStoredCampaign(const ServedCampaign& campaign, std::size_t kept_limit) {
  std::size_t items = 0;
  for (const auto& zone : campaign.zones) items += zone.second.size();
  std::string text = "version " + std::to_string(campaign.version) + ", " +
                     std::to_string(campaign.zones.size()) + " zones, " + std::to_string(items) +
                     " items, " + std::to_string(campaign.banners.size()) + " banners";
  for (const std::string& name : campaign.too_large) {
    text += "; " + name + " is above the banner size limit and not served";
  }
  if (campaign.frame_bytes > kept_limit) {
    text += "; the banners take " + std::to_string(campaign.frame_bytes) + " bytes, above the " +
            std::to_string(kept_limit) +
            " of the memory budget kept for banners: raise --max-memory";
  }
  return text;
}

CampaignSlot::CampaignSlot(std::shared_ptr<const ServedCampaign> initial)
    : current_(std::move(initial)), frame_bytes_(current_->frame_bytes) {}

std::shared_ptr<const ServedCampaign> CampaignSlot::Current() const {
  platform::MutexLock lock(&mutex_);
  return current_;
}

void CampaignSlot::Replace(std::shared_ptr<const ServedCampaign> next) {
  frame_bytes_ = next->frame_bytes;
  {
    platform::MutexLock lock(&mutex_);
    current_.swap(next);
  }
  // `next` now holds the old value: when this was its last holder, its
  // frames are freed here, outside the lock.
}

}  // namespace AdServer
