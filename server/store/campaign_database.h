// AdServer::CampaignDatabase: what the campaign store (campaign_store.h)
// needs of one backend's connection: transactions, and the reads and writes
// of the campaign tables inside them. The store's rules (what is refused,
// what the change log says) are kept once, above it, in campaign_store.cpp.
//
// A change runs between BeginChange and Commit: BeginChange takes the lock
// that puts every change of every connection in one order (SQLite's write
// lock; on PostgreSQL the change counter's row), so what a change reads
// stays true until it commits. A read runs between BeginRead and Commit and
// sees one committed state.
//
// Thread safety: none; the store makes one call at a time. Failures: every
// operation returns false with the database's own reason; after a failure
// inside a transaction the caller calls Rollback.
#ifndef QUIBEX_SERVER_STORE_CAMPAIGN_DATABASE_H_
#define QUIBEX_SERVER_STORE_CAMPAIGN_DATABASE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/store/campaign_store.h"

namespace AdServer {

class CampaignDatabase {
 public:
  virtual ~CampaignDatabase() = default;

  virtual bool BeginRead(std::string* error) = 0;
  virtual bool BeginChange(std::string* error) = 0;
  virtual bool Commit(std::string* error) = 0;
  virtual void Rollback() = 0;

  virtual bool ReadVersion(std::int64_t* version, std::string* error) = 0;
  // Raises the change counter by one and gives its new value; on PostgreSQL
  // the notice of the change goes with the transaction's commit.
  virtual bool RaiseVersion(std::int64_t* version, std::string* error) = 0;

  // Every banner sorted by name, or the one named `only` (none when it is
  // not stored) when `only` is given; bytes only when `with_bytes`.
  virtual bool ReadBanners(const std::string* only, bool with_bytes,
                           std::vector<StoredBanner>* banners, std::string* error) = 0;
  virtual bool InsertBanner(const StoredBanner& banner, std::string* error) = 0;
  virtual bool DeleteBanner(const std::string& content, std::string* error) = 0;

  // Every zone, or the zone `only` when it is given.
  virtual bool ReadZones(const std::string* only, StoredZones* zones, std::string* error) = 0;
  virtual bool HasItems(bool* any, std::string* error) = 0;
  // Removes every zone's items, or the zone `only`'s.
  virtual bool DeleteZones(const std::string* only, std::string* error) = 0;
  virtual bool InsertItem(const std::string& zone, int position, const StoredItem& item,
                          std::string* error) = 0;

  virtual bool AppendChange(const CampaignChange& change, std::string* error) = 0;
  // Up to `limit` changes with ids below `before_id` (0: any), newest first.
  virtual bool ReadChanges(std::int64_t before_id, std::size_t limit,
                           std::vector<CampaignChange>* changes, std::string* error) = 0;

  // Returns when another connection may have changed the store, or after
  // `wait`; false, with the reason, when the connection failed.
  virtual bool WaitForChange(std::chrono::milliseconds wait, std::string* error) = 0;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_CAMPAIGN_DATABASE_H_
