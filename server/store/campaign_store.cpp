/*
 * Applies the store's rules to banners and zones over one database connection. CampaignStore::Open
 * picks the backend from the location and wraps its connection in a RuledCampaignStore. Reads go
 * through Read, which puts a callback between begin and commit; changes go through Change, whose
 * callback compares the request with the stored rows, writes what is needed and returns an Outcome
 * that decides between commit and rollback. Checks that depend on stored rows run inside that
 * transaction. The mutex is held throughout, so a callback must use the CampaignDatabase it is
 * handed and not the store's public methods, which would lock again.
 */
#include "server/store/campaign_store.h"

#include <chrono>
#include <functional>
#include <set>
#include <utility>

#include "ade/file_utilities.h"
#include "platform/digest.h"
#include "platform/mutex.h"
#include "server/store/campaign_database.h"
#include "server/store/campaign_text.h"
#include "server/store/postgres_campaign_database.h"
#include "server/store/report_store.h"
#include "server/store/sqlite_campaign_database.h"

namespace AdServer {
namespace {

// Wall-clock time, which can step backwards when the clock is set; the order of changes therefore
// rests on the change id, not on this value.
std::int64_t NowMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// The rules of the store (campaign_store.h) over one backend's connection.
class RuledCampaignStore : public CampaignStore {
 public:
  explicit RuledCampaignStore(std::unique_ptr<CampaignDatabase> db) : db_(std::move(db)) {}

  bool Version(std::int64_t* version, std::string* error) override {
    return Read(error, [&](CampaignDatabase* db) { return db->ReadVersion(version, error); });
  }
  bool HasZones(bool* any, std::string* error) override {
    return Read(error, [&](CampaignDatabase* db) { return db->HasItems(any, error); });
  }
  // The version is read in the same transaction as the zones and banners, so it names exactly the
  // state returned. A caller can keep it and compare it with a later Version to see whether its
  // copy is stale.
  bool Snapshot(CampaignSnapshot* snapshot, std::string* error) override {
    CampaignSnapshot read;
    std::vector<StoredBanner> banners;
    if (!Read(error, [&](CampaignDatabase* db) {
          return db->ReadVersion(&read.version, error) &&
                 db->ReadZones(nullptr, &read.zones, error) &&
                 db->ReadBanners(nullptr, true, &banners, error);
        })) {
      return false;
    }
    for (StoredBanner& banner : banners) {
      // The key is copied out first because the whole banner, its content name included, is then
      // moved into the map as the value.
      std::string name = banner.content;
      read.banners.emplace(std::move(name), std::move(banner));
    }
    *snapshot = std::move(read);
    return true;
  }
  bool Zones(StoredZones* zones, std::string* error) override {
    // Filled locally and swapped in after the commit, so a read that fails half-way leaves the
    // caller's zones as they were. Banners and History do the same.
    StoredZones read;
    if (!Read(error, [&](CampaignDatabase* db) { return db->ReadZones(nullptr, &read, error); }))
      return false;
    zones->swap(read);
    return true;
  }
  bool Banners(std::vector<StoredBanner>* banners, std::string* error) override {
    std::vector<StoredBanner> read;
    if (!Read(error,
              [&](CampaignDatabase* db) { return db->ReadBanners(nullptr, false, &read, error); }))
      return false;
    banners->swap(read);
    return true;
  }
  bool History(std::int64_t before_id, std::size_t limit, std::vector<CampaignChange>* changes,
               std::string* error) override {
    std::vector<CampaignChange> read;
    if (!Read(error, [&](CampaignDatabase* db) {
          return db->ReadChanges(before_id, limit, &read, error);
        })) {
      return false;
    }
    changes->swap(read);
    return true;
  }

  CampaignResult AddBanner(const std::string& content, const std::string& bytes,
                           std::size_t max_bytes, const std::string& who,
                           std::string* error) override;
  CampaignResult RemoveBanner(const std::string& content, const std::string& who,
                              std::string* error) override;
  CampaignResult SetZone(const std::string& zone, const std::vector<StoredItem>& items,
                         const std::string& who, std::string* error) override;
  CampaignResult Import(const StoredZones& zones, const std::vector<StoredBanner>& banners,
                        std::size_t max_banner_bytes, const std::string& who,
                        std::string* error) override;

  // Runs outside Read and Change, with no transaction around it, but keeps the mutex for the whole
  // wait. Another call on this store blocks until it returns, up to `wait` later.
  bool WaitForChange(std::chrono::milliseconds wait, std::string* error) override {
    platform::MutexLock lock(&mutex_);
    return db_->WaitForChange(wait, error);
  }

 private:
  // What a change's body found: kWrite, a change to commit; kUnchanged,
  // one that would leave the store as it is (done, with no log row);
  // kRefused and kFailed, with the reason in `*error`.
  enum class Outcome { kWrite, kUnchanged, kRefused, kFailed };

  // Runs `read` in a read transaction.
  bool Read(std::string* error, const std::function<bool(CampaignDatabase* db)>& read)
      EXCLUDES(mutex_) {
    // The && chain stops at the first failure, including a failed commit, and falls through to the
    // rollback. Rollback takes no error argument, so the reason already in `*error` is what the
    // caller sees.
    platform::MutexLock lock(&mutex_);
    // A transaction that failed to begin (a lock or statement time-out
    // after BEGIN) is rolled back too, so that the next call starts afresh.
    if (db_->BeginRead(error) && read(db_.get()) && db_->Commit(error)) return true;
    db_->Rollback();
    return false;
  }

  // Runs `body` in a change transaction; when it asks for a write, raises
  // the counter, appends `*change` (its id and time filled in) and commits.
  CampaignResult Change(CampaignChange* change, std::string* error,
                        const std::function<Outcome(CampaignDatabase* db)>& body) EXCLUDES(mutex_);

  // Held across a whole transaction, not per database call; otherwise two threads' statements
  // could mix inside one transaction on the shared connection.
  platform::Mutex mutex_;  // one call at a time on the connection
  // The pointer is set once by the constructor and stays const; what the mutex guards is the
  // connection it points to.
  const std::unique_ptr<CampaignDatabase> db_ PT_GUARDED_BY(mutex_);
};

// `change` is taken by pointer because the bodies also capture the same object: they fill in
// `before`, and Import extends `after`, while the transaction runs. The row must therefore be
// appended after the body has returned.
CampaignResult RuledCampaignStore::Change(
    CampaignChange* change, std::string* error,
    const std::function<Outcome(CampaignDatabase* db)>& body) {
  platform::MutexLock lock(&mutex_);
  if (!db_->BeginChange(error)) {
    db_->Rollback();
    return CampaignResult::kFailed;
  }
  const Outcome outcome = body(db_.get());
  // Anything but kWrite is rolled back, which also undoes rows a body had already deleted or
  // inserted before a later statement failed. kUnchanged becomes kDone, so callers cannot tell a
  // repeated request from a fresh one.
  if (outcome != Outcome::kWrite) {
    db_->Rollback();
    if (outcome == Outcome::kUnchanged) return CampaignResult::kDone;
    return outcome == Outcome::kRefused ? CampaignResult::kRefused : CampaignResult::kFailed;
  }
  // Taken once the lock is held and the body has run, so time spent waiting behind another change
  // is not counted into the log.
  change->at_ms = NowMs();
  // The order matters: RaiseVersion fills in `change->id`, which AppendChange then stores. With
  // the counter at 7, the log row gets id 8 and the commit publishes both with the body's writes.
  if (db_->RaiseVersion(&change->id, error) && db_->AppendChange(*change, error) &&
      db_->Commit(error)) {
    return CampaignResult::kDone;
  }
  db_->Rollback();
  return CampaignResult::kFailed;
}

// A banner to store: refused for a name that is not a plain file name and
// for bytes that are empty or above the limit; otherwise with its digest,
// size and time.
bool MakeBanner(const std::string& content, const std::string& bytes, std::size_t max_bytes,
                StoredBanner* banner, std::string* why) {
  // The name is checked before the bytes are looked at, so the later messages can print it without
  // quotes.
  if (!ADE::IsPlainFileName(content)) {
    *why = "banner name \"" + content + "\" is not a plain file name";
    return false;
  }
  // With a limit of 1000, exactly 1000 bytes pass and 1001 are refused as "1001 bytes (above the
  // limit of 1000)". Zero bytes are refused whatever the limit.
  if (bytes.empty() || bytes.size() > max_bytes) {
    *why =
        "banner " + content + ": " + std::to_string(bytes.size()) + " bytes (" +
        (bytes.empty() ? std::string("empty") : "above the limit of " + std::to_string(max_bytes)) +
        ")";
    return false;
  }
  platform::Sha256Digest digest;
  if (!platform::Sha256(bytes.data(), bytes.size(), &digest)) {
    *why = "banner " + content + ": the digest could not be computed";
    return false;
  }
  // Size and digest are derived here from the bytes themselves, so the three fields agree. Nothing
  // is written to `*banner` on the refusals above.
  banner->content = content;
  banner->bytes = bytes;
  banner->digest_hex = platform::HexText(digest);
  banner->size = static_cast<std::int64_t>(bytes.size());
  banner->added_ms = NowMs();
  return true;
}

std::string OtherBytes(const StoredBanner& stored) {
  return "banner " + stored.content + " is stored with other bytes (" +
         std::to_string(stored.size) + " bytes, SHA-256 " + stored.digest_hex +
         "); a name keeps its bytes for good, since clients keep banners by name: give the new "
         "bytes a new name";
}

// Compares size and digest rather than `bytes`, so it also works on banners read without their
// bytes, as the change bodies read them.
bool SameBytes(const StoredBanner& a, const StoredBanner& b) {
  return a.size == b.size && a.digest_hex == b.digest_hex;
}

// Null when every item of `zones` is valid and names a banner of `names`.
bool CheckZones(const StoredZones& zones, const std::set<std::string>& names, std::string* why) {
  for (const auto& zone : zones) {
    // Checked outside the item loop so that a zone with no items still has its name validated.
    if (!CheckZoneName(zone.first, why)) return false;
    for (const StoredItem& item : zone.second) {
      if (!CheckCampaignItem(zone.first, item, why)) return false;
      // `names` has to hold the banners that will exist at commit: the stored ones for SetZone,
      // the stored and the newly given ones for Import.
      if (names.count(item.content) == 0) {
        *why = "an item of zone \"" + zone.first + "\" names banner " + item.content +
               ", which is not stored";
        return false;
      }
    }
  }
  return true;
}

CampaignResult RuledCampaignStore::AddBanner(const std::string& content, const std::string& bytes,
                                             std::size_t max_bytes, const std::string& who,
                                             std::string* error) {
  StoredBanner banner;
  // Validation and hashing happen before the transaction, so a large file is not hashed while
  // other changes wait for the lock.
  if (!MakeBanner(content, bytes, max_bytes, &banner, error)) return CampaignResult::kRefused;
  // The two zeros are the id and time that Change fills in later; the empty `before` says that no
  // such banner was stored.
  CampaignChange change{0, 0, who, "banner added " + content, "", BannerText(banner)};
  return Change(&change, error, [&](CampaignDatabase* db) {
    std::vector<StoredBanner> stored;
    if (!db->ReadBanners(&content, false, &stored, error)) return Outcome::kFailed;
    // A stored name has two outcomes: the same bytes make the call a harmless repeat, other bytes
    // are refused. The lookup and the insert share one change transaction, so no other connection
    // can store the name in between.
    if (!stored.empty()) {
      if (SameBytes(stored[0], banner)) return Outcome::kUnchanged;
      *error = OtherBytes(stored[0]);
      return Outcome::kRefused;
    }
    return db->InsertBanner(banner, error) ? Outcome::kWrite : Outcome::kFailed;
  });
}

// Looks for items naming the banner in the same transaction that deletes it. Checked outside it, a
// zone set at that moment could end up naming a banner that is gone.
CampaignResult RuledCampaignStore::RemoveBanner(const std::string& content, const std::string& who,
                                                std::string* error) {
  CampaignChange change{0, 0, who, "banner removed " + content, "", ""};
  return Change(&change, error, [&](CampaignDatabase* db) {
    std::vector<StoredBanner> stored;
    StoredZones zones;
    if (!db->ReadBanners(&content, false, &stored, error) ||
        !db->ReadZones(nullptr, &zones, error)) {
      return Outcome::kFailed;
    }
    if (stored.empty()) {
      *error = "no banner " + content + " is stored";
      return Outcome::kRefused;
    }
    for (const auto& zone : zones) {
      for (const StoredItem& item : zone.second) {
        if (item.content != content) continue;
        *error = "banner " + content + " is named by an item of zone \"" + zone.first +
                 "\" (place " + item.place + "): withdraw its items first";
        return Outcome::kRefused;
      }
    }
    // The log keeps name, size and digest of the removed banner, not its bytes, so a removal
    // cannot be undone from the log alone.
    change.before = BannerText(stored[0]);
    return db->DeleteBanner(content, error) ? Outcome::kWrite : Outcome::kFailed;
  });
}

CampaignResult RuledCampaignStore::SetZone(const std::string& zone,
                                           const std::vector<StoredItem>& items,
                                           const std::string& who, std::string* error) {
  // These checks need no stored rows, so a bad request is refused without taking the change lock.
  // They also bring the item times into the range that ZoneText can print, and so must precede it.
  if (!CheckZoneName(zone, error)) return CampaignResult::kRefused;
  for (const StoredItem& item : items) {
    if (!CheckCampaignItem(zone, item, error)) return CampaignResult::kRefused;
  }
  CampaignChange change{0, 0, who, "zone set " + zone, "", ZoneText(zone, items)};
  return Change(&change, error, [&](CampaignDatabase* db) {
    std::vector<StoredBanner> banners;
    StoredZones before;
    if (!db->ReadBanners(nullptr, false, &banners, error) ||
        !db->ReadZones(&zone, &before, error)) {
      return Outcome::kFailed;
    }
    std::set<std::string> names;
    for (const StoredBanner& banner : banners) names.insert(banner.content);
    if (!CheckZones({{zone, items}}, names, error)) return Outcome::kRefused;
    change.before = ZonesText(before);
    // Zones are compared by their text, so thresholds "0.5" and "0.50" count as a change. Setting
    // no items on a zone that is not stored gives "" on both sides and is unchanged.
    if (change.before == change.after) return Outcome::kUnchanged;
    if (!db->DeleteZones(&zone, error)) return Outcome::kFailed;
    // The old items are already gone, and positions restart at 0 in the order given. An empty list
    // inserts nothing, which is how a zone is removed.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!db->InsertItem(zone, static_cast<int>(i), items[i], error)) return Outcome::kFailed;
    }
    return Outcome::kWrite;
  });
}

CampaignResult RuledCampaignStore::Import(const StoredZones& zones,
                                          const std::vector<StoredBanner>& banners,
                                          std::size_t max_banner_bytes, const std::string& who,
                                          std::string* error) {
  // The banners as they would be stored, one per name.
  std::map<std::string, StoredBanner> given;
  for (const StoredBanner& b : banners) {
    StoredBanner banner;
    if (!MakeBanner(b.content, b.bytes, max_banner_bytes, &banner, error)) {
      return CampaignResult::kRefused;
    }
    // emplace keeps the first banner of a name. A second with the same bytes is dropped silently;
    // one with other bytes is refused, since there is no telling which is meant.
    const auto added = given.emplace(banner.content, banner);
    if (!added.second && !SameBytes(added.first->second, banner)) {
      *error = "banner " + banner.content + " is given twice with different bytes";
      return CampaignResult::kRefused;
    }
  }
  for (const auto& zone : zones) {
    if (!CheckZoneName(zone.first, error)) return CampaignResult::kRefused;
  }
  CampaignChange change{0, 0, who, "zones imported", "", ZonesText(zones)};
  return Change(&change, error, [&](CampaignDatabase* db) {
    std::vector<StoredBanner> stored;
    StoredZones before;
    if (!db->ReadBanners(nullptr, false, &stored, error) ||
        !db->ReadZones(nullptr, &before, error)) {
      return Outcome::kFailed;
    }
    // Splits the given banners into stored and new. With a and b stored and b and c given, b's
    // bytes matching, `names` ends as a, b, c and `given` shrinks to c, the one left to insert.
    std::set<std::string> names;
    for (const StoredBanner& banner : stored) {
      names.insert(banner.content);
      const auto it = given.find(banner.content);
      if (it == given.end()) continue;
      if (!SameBytes(it->second, banner)) {
        *error = OtherBytes(banner);
        return Outcome::kRefused;
      }
      given.erase(it);  // stored already
    }
    for (const auto& banner : given) names.insert(banner.first);
    if (!CheckZones(zones, names, error)) return Outcome::kRefused;
    change.before = ZonesText(before);
    // Compared before banner lines are added to `after`, since `before` holds zone text alone. New
    // banners make it a change even when the zones are identical.
    if (change.before == change.after && given.empty()) return Outcome::kUnchanged;
    for (const auto& banner : given) {
      if (!db->InsertBanner(banner.second, error)) return Outcome::kFailed;
      change.after += BannerText(banner.second);
    }
    // Clears the stored zones, so one missing from the import disappears. Stored banners that the
    // import does not mention stay.
    if (!db->DeleteZones(nullptr, error)) return Outcome::kFailed;
    for (const auto& zone : zones) {
      for (std::size_t i = 0; i < zone.second.size(); ++i) {
        if (!db->InsertItem(zone.first, static_cast<int>(i), zone.second[i], error)) {
          return Outcome::kFailed;
        }
      }
    }
    return Outcome::kWrite;
  });
}

}  // namespace

std::string CampaignActorOfSession(const std::string& session_tag, const std::string& address) {
  return "console session " + session_tag + " from " + address;
}

std::string CampaignActorOfUser(const std::string& unix_user) {
  return "command line, user " + unix_user;
}

// A location that is not a PostgreSQL one is treated as a SQLite file path. The backend's own Open
// reports the reason in `*error`; a null connection is passed on as a null store.
std::unique_ptr<CampaignStore> CampaignStore::Open(const std::string& location,
                                                   std::string* error) {
  std::unique_ptr<CampaignDatabase> db;
  if (IsPostgresLocation(location)) {
    db = PostgresCampaignDatabase::Open(location, error);
  } else {
    db = SqliteCampaignDatabase::Open(location, error);
  }
  if (db == nullptr) return nullptr;
  return std::unique_ptr<CampaignStore>(new RuledCampaignStore(std::move(db)));
}

}  // namespace AdServer
