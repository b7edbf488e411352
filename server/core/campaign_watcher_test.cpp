/*
 * Runs real watcher threads against a store in a test folder, while the test changes that store
 * through a connection of its own. Results show up on the watcher's thread, so the tests poll the
 * slot and the collected notes until the expected state appears. They count notes exactly only
 * after Stop has joined the thread.
 */
#include "server/core/campaign_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace AdServer {
namespace {

using QuibexTest::WaitUntil;

// The watcher is a local of each test body, so it is destroyed, and its thread joined, before the
// fixture members its callbacks use.
class CampaignWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transport::SetPassPhrase("campaign watcher test phrase");
    std::string error;
    changes_ = CampaignStore::Open(database_, &error);
    ASSERT_NE(changes_, nullptr) << error;
    // Added first, since the items SetZone stores name this banner as their content.
    ASSERT_EQ(changes_->AddBanner("a.gif", "GIF89a a", 1024, who_, &error), CampaignResult::kDone)
        << error;
  }
  void TearDown() override { Transport::ClearPassPhrase(); }

  void SetZone(const std::string& zone, const std::string& place) {
    StoredItem item;
    item.place = place;
    item.content = "a.gif";
    item.start_ms = 1230768000000;
    item.end_ms = 4102444799000;
    std::string error;
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(changes_->SetZone(zone, {item}, who_, &error), CampaignResult::kDone) << error;
  }
  CampaignWatcher::Opener Opener() {
    return [this](std::string* error) { return CampaignStore::Open(database_, error); };
  }
  CampaignWatcher::Note Notes() {
    return [this](const std::string& line) {
      // Notes arrive on the watcher's thread while the test reads them.
      std::lock_guard<std::mutex> lock(mutex_);
      notes_.push_back(line);
    };
  }
  bool Noted(const std::string& text) {
    return WaitUntil([&] {
      // Locked anew for each poll, so the watcher can add a line between two of them.
      std::lock_guard<std::mutex> lock(mutex_);
      for (const std::string& line : notes_) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::size_t NoteCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_.size();
  }
  static CampaignWatcher::Options Watching(bool serving_store) {
    CampaignWatcher::Options options;
    options.serving_store = serving_store;
    options.max_file_bytes = 1024;
    options.kept_limit = 1 << 20;
    // A short wait keeps retries quick: three failed opens cost about 60 ms of pauses.
    options.wait = std::chrono::milliseconds(20);
    return options;
  }
  static std::string FirstPlace(const CampaignSlot& slot, const std::string& zone) {
    const auto campaign = slot.Current();
    const auto it = campaign->zones.find(zone);
    // A missing zone and a zone without items both give an empty text, so polling can begin before
    // the first reload.
    return it == campaign->zones.end() || it->second.empty() ? "" : it->second[0].placeId;
  }

  QuibexTest::TestFolder folder_;
  // Uses folder_, which must therefore be declared, and so constructed, before it.
  const std::string database_ = folder_.File("reports.db");
  const std::string who_ = CampaignActorOfUser("tester");
  std::unique_ptr<CampaignStore> changes_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

TEST_F(CampaignWatcherTest, AChangeInTheStoreReplacesTheServedCampaignWithItsBanners) {
  CampaignSlot slot(std::make_shared<ServedCampaign>());
  // With no store passed in, the watcher's thread gets its connection from the opener.
  CampaignWatcher watcher(nullptr, Opener(), &slot, Notes(), Watching(true));
  ASSERT_TRUE(watcher.Start());
  SetZone("MAIN", "FIRST");
  ASSERT_TRUE(WaitUntil([&] { return FirstPlace(slot, "MAIN") == "FIRST"; }));
  EXPECT_TRUE(slot.Current()->stored);
  EXPECT_EQ(slot.Current()->banners.count("a.gif"), 1u);
  EXPECT_EQ(slot.FrameBytes(), slot.Current()->frame_bytes);
  EXPECT_TRUE(Noted("zones reloaded from the store: version ")) << NoteCount();
  EXPECT_TRUE(Noted(", 1 zones, 1 items, 1 banners"));
  SetZone("MAIN", "SECOND");
  // A second replacement shows that the watcher goes on watching after a reload.
  EXPECT_TRUE(WaitUntil([&] { return FirstPlace(slot, "MAIN") == "SECOND"; }));
  watcher.Stop();
}

TEST_F(CampaignWatcherTest, AStoreThatCannotBeOpenedIsLoggedOnceAndTriedAgainUntilItOpens) {
  CampaignSlot slot(std::make_shared<ServedCampaign>());
  std::atomic<int> tries{0};
  const CampaignWatcher::Opener open = Opener();
  CampaignWatcher watcher(
      nullptr,
      [&](std::string* error) -> std::unique_ptr<CampaignStore> {
        // Tries 1, 2 and 3 fail and the fourth opens the store, hence the check for at least 4
        // below.
        if (++tries <= 3) {
          *error = "the database is away";
          return nullptr;
        }
        return open(error);
      },
      &slot, Notes(), Watching(true));
  // Written before the start, so the first look that works already finds the zone and one reload
  // is enough.
  SetZone("MAIN", "FIRST");
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(
      Noted("the zones in the report database cannot be read, the zones served stay as "
            "they are and it is tried again: the database is away"));
  ASSERT_TRUE(WaitUntil([&] { return FirstPlace(slot, "MAIN") == "FIRST"; }));
  EXPECT_GE(tries, 4);
  // The slot is replaced before the reload is noted, so the awaited place can show while that note
  // is still to come. Joining the thread first makes the count below final.
  watcher.Stop();
  // The failures in a row were logged once, the reload once.
  EXPECT_EQ(NoteCount(), 2u);
}

TEST_F(CampaignWatcherTest, AZoneFileServerOnlyNotesOnceThatTheStoreHoldsZones) {
  std::int64_t version = 0;
  std::string error;
  // Read before the zones are set, so that the watcher starts level with the store and only the
  // changes below count as new.
  ASSERT_TRUE(changes_->Version(&version, &error)) << error;
  // The file has the same zone name as the store will get, with an item whose place is empty; a
  // wrong replacement would show as FIRST.
  ZoneTable file = {{"MAIN", {ADE::BannerItem()}}};
  CampaignSlot slot(CampaignOfZoneFile(file, version));
  CampaignWatcher::Options options = Watching(false);
  options.version = version;
  CampaignWatcher watcher(CampaignStore::Open(database_, &error), Opener(), &slot, Notes(),
                          options);
  ASSERT_TRUE(watcher.Start());
  SetZone("MAIN", "FIRST");
  // A second change while zones are already noted must add no line.
  SetZone("OTHER", "FIRST");
  ASSERT_TRUE(Noted("the report database now holds zones"));
  watcher.Stop();
  EXPECT_EQ(NoteCount(), 1u);
  EXPECT_FALSE(slot.Current()->stored);
  EXPECT_EQ(slot.Current()->zones.at("MAIN")[0].placeId, "");
}

}  // namespace
}  // namespace AdServer
