// AdServer::PostgresCampaignDatabase: the campaign tables (campaign_store.h)
// in the report database on PostgreSQL, on a connection of their own that
// listens on kCampaignChannel. A change first locks the change counter's
// row, so changes from every instance run one after the other, and sends
// its notice (pg_notify, the new counter as payload) inside its
// transaction: the listeners get it when, and only if, it commits.
//
// The connection has the report writer's session bounds (an idle
// transaction 2 s, a lock wait 1 s, a statement 5 s). A lost connection is
// made again by the next call (a transaction), or by WaitForChange, which
// then returns at once: notices sent meanwhile were missed.
//
// Thread safety: none (CampaignDatabase). Ownership: owns the connection.
#ifndef QUIBEX_SERVER_STORE_POSTGRES_CAMPAIGN_DATABASE_H_
#define QUIBEX_SERVER_STORE_POSTGRES_CAMPAIGN_DATABASE_H_

#include <memory>
#include <string>
#include <vector>

#include "server/store/campaign_database.h"
#include "server/store/postgres_connection.h"

namespace AdServer {

class PostgresCampaignDatabase : public CampaignDatabase {
 public:
  // Brings the database at `uri` to the latest schema (as the report store
  // does: PostgresReportDatabase::OpenForWriting) and connects. Null, with
  // `*error`, for a URI the report store refuses, or a database that cannot
  // be reached or migrated now.
  static std::unique_ptr<PostgresCampaignDatabase> Open(const std::string& uri, std::string* error);
  ~PostgresCampaignDatabase() override;
  PostgresCampaignDatabase(const PostgresCampaignDatabase&) = delete;
  PostgresCampaignDatabase& operator=(const PostgresCampaignDatabase&) = delete;

  bool BeginRead(std::string* error) override;
  bool BeginChange(std::string* error) override;
  bool Commit(std::string* error) override;
  void Rollback() override;
  bool ReadVersion(std::int64_t* version, std::string* error) override;
  bool RaiseVersion(std::int64_t* version, std::string* error) override;
  bool ReadBanners(const std::string* only, bool with_bytes, std::vector<StoredBanner>* banners,
                   std::string* error) override;
  bool InsertBanner(const StoredBanner& banner, std::string* error) override;
  bool DeleteBanner(const std::string& content, std::string* error) override;
  bool ReadZones(const std::string* only, StoredZones* zones, std::string* error) override;
  bool HasItems(bool* any, std::string* error) override;
  bool DeleteZones(const std::string* only, std::string* error) override;
  bool InsertItem(const std::string& zone, int position, const StoredItem& item,
                  std::string* error) override;
  bool AppendChange(const CampaignChange& change, std::string* error) override;
  bool ReadChanges(std::int64_t before_id, std::size_t limit, std::vector<CampaignChange>* changes,
                   std::string* error) override;
  bool WaitForChange(std::chrono::milliseconds wait, std::string* error) override;

 private:
  explicit PostgresCampaignDatabase(std::string uri) : uri_(std::move(uri)) {}
  // Connects, sets the session's bounds and listens; false with the reason.
  bool Connect(std::string* error);
  // Makes the connection again when it is lost; true when it had to.
  bool Reconnected(std::string* error, bool* ok);
  // Runs `sql` without parameters or rows.
  bool Run(const char* sql, std::string* error);
  // Takes the notices that have arrived; true when there was one.
  bool TakeNotices();

  const std::string uri_;
  PGconn* conn_ = nullptr;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_POSTGRES_CAMPAIGN_DATABASE_H_
