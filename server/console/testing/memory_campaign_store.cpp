/*
 * Keeps zones, banners and the change log in memory, all guarded by one mutex. A change checks its
 * input first, and a refusal leaves the data, the version and the log as they were. A change that
 * is made goes through Log, which raises the version and adds the entry under the same lock, so
 * readers never see one without the other. Readers get copies. Import is refused outright.
 */
#include "server/console/testing/memory_campaign_store.h"

#include <thread>

#include "ade/file_utilities.h"
#include "platform/digest.h"

namespace AdServer {
namespace test {
namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One line per item, such as "P1 a.gif 0 1000"; no items give an empty text. The log stores this
// as the state before and after.
std::string ZoneText(const std::vector<StoredItem>& items) {
  std::string text;
  for (const StoredItem& item : items) {
    text += item.place + " " + item.content + " " + std::to_string(item.start_ms) + " " +
            std::to_string(item.end_ms) + "\n";
  }
  return text;
}

}  // namespace

CampaignResult MemoryCampaignStore::Refuse(const std::string& why, std::string* error) {
  *error = why;
  return CampaignResult::kRefused;
}

// The caller must hold mutex_; nothing is locked here.
void MemoryCampaignStore::Log(const std::string& who, const std::string& what,
                              const std::string& before, const std::string& after) {
  ++version_;
  CampaignChange change;
  // Ids count up from 1, which leaves 0 free to mean "from the newest" in History.
  change.id = static_cast<std::int64_t>(log_.size()) + 1;
  change.at_ms = NowMs();
  change.who = who;
  change.what = what;
  change.before = before;
  change.after = after;
  log_.push_back(std::move(change));
}

bool MemoryCampaignStore::Version(std::int64_t* version, std::string* /*error*/) {
  platform::MutexLock lock(&mutex_);
  *version = version_;
  return true;
}

bool MemoryCampaignStore::HasZones(bool* any, std::string* /*error*/) {
  platform::MutexLock lock(&mutex_);
  *any = !zones_.empty();
  return true;
}

// One lock covers all three copies, so the version belongs to exactly these zones and banners.
// Reading them by separate calls could mix two states.
bool MemoryCampaignStore::Snapshot(CampaignSnapshot* snapshot, std::string* /*error*/) {
  platform::MutexLock lock(&mutex_);
  snapshot->version = version_;
  snapshot->zones = zones_;
  snapshot->banners = banners_;
  return true;
}

bool MemoryCampaignStore::Zones(StoredZones* zones, std::string* /*error*/) {
  platform::MutexLock lock(&mutex_);
  *zones = zones_;
  return true;
}

bool MemoryCampaignStore::Banners(std::vector<StoredBanner>* banners, std::string* /*error*/) {
  platform::MutexLock lock(&mutex_);
  banners->clear();
  for (const auto& entry : banners_) {
    banners->push_back(entry.second);
    // Clears the copy only: the list carries size and digest, while the bytes come with Snapshot.
    banners->back().bytes.clear();
  }
  return true;
}

// Walks from the newest entry back; before_id itself is not included. With ids 1 to 5, before_id 4
// and limit 2 the result is 3, 2, and the last id serves as before_id for the next page.
bool MemoryCampaignStore::History(std::int64_t before_id, std::size_t limit,
                                  std::vector<CampaignChange>* changes, std::string* /*error*/) {
  platform::MutexLock lock(&mutex_);
  changes->clear();
  for (auto it = log_.rbegin(); it != log_.rend() && changes->size() < limit; ++it) {
    if (before_id == 0 || it->id < before_id) changes->push_back(*it);
  }
  return true;
}

CampaignResult MemoryCampaignStore::AddBanner(const std::string& content, const std::string& bytes,
                                              std::size_t max_bytes, const std::string& who,
                                              std::string* error) {
  if (!ADE::IsPlainFileName(content)) return Refuse("not a plain file name: " + content, error);
  if (bytes.empty() || bytes.size() > max_bytes) return Refuse("empty or too large", error);
  platform::MutexLock lock(&mutex_);
  const auto it = banners_.find(content);
  if (it != banners_.end()) {
    // Adding the same bytes again succeeds without a log entry or a new version. Other bytes under
    // a stored name are refused, so a name keeps its content until the banner is removed.
    if (it->second.bytes == bytes) return CampaignResult::kDone;
    return Refuse("the banner " + content + " is stored with other bytes", error);
  }
  StoredBanner banner;
  banner.content = content;
  banner.bytes = bytes;
  platform::Sha256Digest digest;
  platform::Sha256(bytes.data(), bytes.size(), &digest);
  banner.digest_hex = platform::HexText(digest);
  banner.size = static_cast<std::int64_t>(bytes.size());
  banner.added_ms = NowMs();
  banners_[content] = banner;
  Log(who, "banner added " + content, "", content + " " + banner.digest_hex);
  return CampaignResult::kDone;
}

CampaignResult MemoryCampaignStore::RemoveBanner(const std::string& content, const std::string& who,
                                                 std::string* error) {
  platform::MutexLock lock(&mutex_);
  if (banners_.count(content) == 0) return Refuse("no banner " + content, error);
  // Together with the check in SetZone this keeps the rule that each item of a zone names a stored
  // banner.
  for (const auto& zone : zones_) {
    for (const StoredItem& item : zone.second) {
      if (item.content == content) return Refuse("zone " + zone.first + " shows it", error);
    }
  }
  // Logged before the erase, because the entry's text needs the digest of the banner that is about
  // to go.
  Log(who, "banner removed " + content, content + " " + banners_[content].digest_hex, "");
  banners_.erase(content);
  return CampaignResult::kDone;
}

CampaignResult MemoryCampaignStore::SetZone(const std::string& zone,
                                            const std::vector<StoredItem>& items,
                                            const std::string& who, std::string* error) {
  if (zone.empty()) return Refuse("no zone name", error);
  platform::MutexLock lock(&mutex_);
  // All items are checked before anything is changed, so one bad item leaves the whole zone as it
  // was. An end equal to the start is accepted.
  for (const StoredItem& item : items) {
    if (banners_.count(item.content) == 0) return Refuse("no banner " + item.content, error);
    if (item.end_ms < item.start_ms) return Refuse("an end before its start", error);
  }
  const auto it = zones_.find(zone);
  // Taken before the zone is overwritten; a new zone has an empty text here.
  const std::string before = it == zones_.end() ? std::string() : ZoneText(it->second);
  // No items means the zone is deleted. zones_ thus never gets a zone without items, and HasZones
  // can go by whether the map is empty.
  if (items.empty()) {
    zones_.erase(zone);
  } else {
    zones_[zone] = items;
  }
  Log(who, "zone set " + zone, before, ZoneText(items));
  return CampaignResult::kDone;
}

CampaignResult MemoryCampaignStore::Import(const StoredZones& /*zones*/,
                                           const std::vector<StoredBanner>& /*banners*/,
                                           std::size_t /*max_banner_bytes*/,
                                           const std::string& /*who*/, std::string* error) {
  return Refuse("the console's tests import nothing", error);
}

bool MemoryCampaignStore::WaitForChange(std::chrono::milliseconds wait, std::string* /*error*/) {
  // Sleeps without the lock, so other threads can change the store meanwhile. It lasts the full
  // time and returns true whether or not something changed; only Version tells that.
  std::this_thread::sleep_for(wait);
  return true;
}

}  // namespace test
}  // namespace AdServer
