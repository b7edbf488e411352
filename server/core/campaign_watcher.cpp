/*
 * Runs one thread that opens a store connection when it has none, waits on it for a change, and
 * then takes a look that may replace the served campaign. The version last seen moves on only
 * after the reads of a look succeeded, so a failed look is repeated in full after a pause. The
 * running flag, guarded by the mutex, is what Stop clears to end the loop.
 */
#include "server/core/campaign_watcher.h"

#include <system_error>
#include <utility>

namespace AdServer {

CampaignWatcher::CampaignWatcher(std::unique_ptr<CampaignStore> store, Opener open,
                                 CampaignSlot* slot, Note note, Options options)
    : store_(std::move(store)),
      seen_version_(options.version),
      open_(std::move(open)),
      slot_(slot),
      note_(std::move(note)),
      options_(options) {}

CampaignWatcher::~CampaignWatcher() { Stop(); }

bool CampaignWatcher::Start() {
  platform::MutexLock lock(&mutex_);
  if (running_) return true;
  // Set before the thread exists, because Run returns at once when it finds the flag false.
  running_ = true;
  try {
    thread_ = std::thread(&CampaignWatcher::Run, this);
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  return true;
}

void CampaignWatcher::Stop() {
  {
    platform::MutexLock lock(&mutex_);
    running_ = false;
    stopping_.SignalAll();
  }
  // Joined with the mutex released: the thread takes it in Running and Pause, and could never
  // finish otherwise.
  if (thread_.joinable()) thread_.join();
}

bool CampaignWatcher::Running() {
  platform::MutexLock lock(&mutex_);
  return running_;
}

void CampaignWatcher::Pause() {
  platform::MutexLock lock(&mutex_);
  // The flag is tested under the mutex that Stop signals with, so a stop cannot slip in between
  // test and wait.
  if (running_) stopping_.WaitFor(&mutex_, options_.wait);
}

void CampaignWatcher::Run() {
  bool failing = false;
  while (Running()) {
    std::string error;
    if (store_ == nullptr) store_ = open_(&error);
    bool ok = store_ != nullptr && store_->WaitForChange(options_.wait, &error);
    // A stop during the wait ends the thread here, before another campaign is put in the slot.
    if (!Running()) return;
    ok = ok && Look(&error);
    if (ok) {
      failing = false;
      continue;
    }
    // One line for each run of failures: fail, fail, success, fail logs two.
    if (!failing) {
      note_(
          "quibex-server: the zones in the report database cannot be read, the zones served "
          "stay as they are and it is tried again: " +
          error);
    }
    failing = true;
    Pause();
  }
}

bool CampaignWatcher::Look(std::string* error) {
  std::int64_t version = 0;
  if (!store_->Version(&version, error)) return false;
  if (version == seen_version_) return true;
  if (!options_.serving_store) {
    bool any = false;
    if (!store_->HasZones(&any, error)) return false;
    seen_version_ = version;
    if (any && !noted_zones_) {
      note_(
          "quibex-server: the report database now holds zones; this server serves its --zone "
          "file until it is restarted without --zone");
    }
    // Follows the store, so zones that are all removed and later added again are noted again.
    noted_zones_ = any;
    return true;
  }
  CampaignSnapshot snapshot;
  if (!store_->Snapshot(&snapshot, error)) return false;
  auto next = std::make_shared<ServedCampaign>();
  {
    // Held through the call, so the campaign passed as a raw pointer stays alive.
    const std::shared_ptr<const ServedCampaign> current = slot_->Current();
    if (!CampaignOfSnapshot(snapshot, current.get(), options_.max_file_bytes, next.get(), error)) {
      return false;
    }
  }
  // The snapshot's own version, not the one read above: if that was 7 and the snapshot has 8,
  // keeping 7 would cause a needless reload at the next look.
  seen_version_ = snapshot.version;
  slot_->Replace(next);
  note_("quibex-server: zones reloaded from the store: " +
        DescribeStoredCampaign(*next, options_.kept_limit));
  return true;
}

}  // namespace AdServer
