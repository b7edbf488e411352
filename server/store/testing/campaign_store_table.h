// The campaign store's cases as one table, run against each backend: a
// backend says how to make a fresh store location and how to run a
// statement on a connection of its own.
#ifndef QUIBEX_SERVER_STORE_TESTING_CAMPAIGN_STORE_TABLE_H_
#define QUIBEX_SERVER_STORE_TESTING_CAMPAIGN_STORE_TABLE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "server/store/campaign_store.h"

namespace AdServer {
namespace test {

struct CampaignBackend {
  std::string name;
  // A location no case has used yet, where a store can be opened.
  std::function<std::string()> fresh_location;
  // Runs `sql` on a connection of its own to `location`.
  std::function<bool(const std::string& location, const std::string& sql, std::string* error)>
      execute;
};

class CampaignStoreTable : public ::testing::TestWithParam<const CampaignBackend*> {
 protected:
  void SetUp() override;
  std::unique_ptr<CampaignStore> OpenAgain();

  std::string location_;
  std::unique_ptr<CampaignStore> store_;
};

// An item of place "P" showing `content` from 2009-03-05 07:04:09 UTC for a
// day.
StoredItem Item(const std::string& content, const std::string& place = "P");

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_TESTING_CAMPAIGN_STORE_TABLE_H_
