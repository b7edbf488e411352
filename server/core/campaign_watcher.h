// AdServer::CampaignWatcher: the thread that keeps what the server serves in
// step with the campaign store (campaign_store.h). It waits for a change on
// a store connection of its own (a PostgreSQL notice ends the wait at once;
// otherwise it looks every `wait`), reads the change counter, and on a new
// one reads a snapshot and replaces the served campaign whole
// (served_campaign.h), logging one line. A read that fails leaves the
// campaign served as it was and is tried again after `wait`; the first
// failure of a run of them is logged.
//
// A server serving a zone file keeps it until it is restarted: its watcher
// only logs, once, that the store now holds zones.
//
// Thread safety: Start and Stop from one thread. The note function is
// called on the watcher's thread with no lock held.
//
// Ownership: owns its store connection and its thread, joined by Stop
// (which waits for the store's wait under way, up to `wait`); borrows the
// slot, which must outlive it.
#ifndef QUIBEX_SERVER_CORE_CAMPAIGN_WATCHER_H_
#define QUIBEX_SERVER_CORE_CAMPAIGN_WATCHER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "server/core/served_campaign.h"
#include "server/store/campaign_store.h"

namespace AdServer {

class CampaignWatcher {
 public:
  // Opens a store connection; null, with `*error`, when it cannot.
  using Opener = std::function<std::unique_ptr<CampaignStore>(std::string* error)>;
  using Note = std::function<void(const std::string& line)>;

  struct Options {
    // Serving the store (replacing the slot's campaign), or a zone file.
    bool serving_store = true;
    // The served campaign's version: a counter that differs is a change.
    std::int64_t version = 0;
    std::size_t max_file_bytes = 0;  // stored banners above it are not served
    std::size_t kept_limit = 0;      // the budget's share for banner frames
    std::chrono::milliseconds wait{1000};
  };

  // `store`, when not null, is the connection to watch with; otherwise, and
  // until it opens, `open` is tried every `wait`.
  CampaignWatcher(std::unique_ptr<CampaignStore> store, Opener open, CampaignSlot* slot, Note note,
                  Options options);
  // Stops first.
  ~CampaignWatcher();
  CampaignWatcher(const CampaignWatcher&) = delete;
  CampaignWatcher& operator=(const CampaignWatcher&) = delete;

  // False when the thread cannot start.
  bool Start() EXCLUDES(mutex_);
  void Stop() EXCLUDES(mutex_);

 private:
  void Run();
  // One look at the store: false, with `*error`, when a read failed.
  bool Look(std::string* error);
  bool Running() EXCLUDES(mutex_);
  // Waits `options_.wait` unless stopped meanwhile.
  void Pause() EXCLUDES(mutex_);

  // The thread's own, once it runs.
  std::unique_ptr<CampaignStore> store_;
  std::int64_t seen_version_;
  bool noted_zones_ = false;

  const Opener open_;
  CampaignSlot* const slot_;
  const Note note_;
  const Options options_;

  platform::Mutex mutex_;
  platform::CondVar stopping_;
  bool running_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_CAMPAIGN_WATCHER_H_
