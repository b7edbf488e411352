// AdServer::SqliteCampaignDatabase: the campaign tables (campaign_store.h)
// in the report database's SQLite file, on a connection of their own. A
// change takes SQLite's write lock for its whole transaction (BEGIN
// IMMEDIATE), so the server's report commits and another process's change
// wait for it (up to 5 s) rather than fail. SQLite sends no notices: other
// processes see a change by reading the change counter, and WaitForChange
// just waits.
//
// Thread safety: none (CampaignDatabase). Ownership: owns the connection.
#ifndef QUIBEX_SERVER_STORE_SQLITE_CAMPAIGN_DATABASE_H_
#define QUIBEX_SERVER_STORE_SQLITE_CAMPAIGN_DATABASE_H_

#include <memory>
#include <string>
#include <vector>

#include "server/store/campaign_database.h"

struct sqlite3;

namespace AdServer {

class SqliteCampaignDatabase : public CampaignDatabase {
 public:
  // Brings the database at `path` to the latest schema (as the report
  // store does: SqliteReportDatabase::OpenForWriting) and opens it. Null,
  // with `*error`, when that fails; ":memory:" is refused, since a second
  // connection to it would see another database.
  static std::unique_ptr<SqliteCampaignDatabase> Open(const std::string& path, std::string* error);
  ~SqliteCampaignDatabase() override;
  SqliteCampaignDatabase(const SqliteCampaignDatabase&) = delete;
  SqliteCampaignDatabase& operator=(const SqliteCampaignDatabase&) = delete;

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
  explicit SqliteCampaignDatabase(sqlite3* db) : db_(db) {}
  // False, with the connection's reason.
  bool Failed(std::string* error) const;

  sqlite3* const db_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_SQLITE_CAMPAIGN_DATABASE_H_
