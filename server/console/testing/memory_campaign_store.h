// A CampaignStore held in memory, for the console's tests that run the
// console in this process: the rules of campaign_store.h (plain names,
// immutable bytes, items naming stored banners, a banner in use kept) with
// a change counter and a change log, under one lock.
#ifndef QUIBEX_SERVER_CONSOLE_TESTING_MEMORY_CAMPAIGN_STORE_H_
#define QUIBEX_SERVER_CONSOLE_TESTING_MEMORY_CAMPAIGN_STORE_H_

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "server/store/campaign_store.h"

namespace AdServer {
namespace test {

class MemoryCampaignStore : public CampaignStore {
 public:
  bool Version(std::int64_t* version, std::string* error) override;
  bool HasZones(bool* any, std::string* error) override;
  bool Snapshot(CampaignSnapshot* snapshot, std::string* error) override;
  bool Zones(StoredZones* zones, std::string* error) override;
  bool Banners(std::vector<StoredBanner>* banners, std::string* error) override;
  bool History(std::int64_t before_id, std::size_t limit, std::vector<CampaignChange>* changes,
               std::string* error) override;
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
  bool WaitForChange(std::chrono::milliseconds wait, std::string* error) override;

 private:
  CampaignResult Refuse(const std::string& why, std::string* error);
  void Log(const std::string& who, const std::string& what, const std::string& before,
           const std::string& after) REQUIRES(mutex_);

  platform::Mutex mutex_;
  std::int64_t version_ GUARDED_BY(mutex_) = 0;
  StoredZones zones_ GUARDED_BY(mutex_);
  std::map<std::string, StoredBanner> banners_ GUARDED_BY(mutex_);
  std::vector<CampaignChange> log_ GUARDED_BY(mutex_);
};

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_TESTING_MEMORY_CAMPAIGN_STORE_H_
