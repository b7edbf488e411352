/*
 * Tests the campaign store's contract on whatever database the test parameter supplies. SetUp
 * opens a store at a fresh location, the tests change it through `store_`, and the helpers read
 * back its version, its change log or its whole state as text. OpenAgain gives a second connection
 * to the same location, which shows what was really committed. The parameter's `execute` runs raw
 * SQL past the store.
 */
#include "server/store/testing/campaign_store_table.h"

#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "server/store/campaign_text.h"

namespace AdServer {
namespace test {

// A whole second, as SetZone refuses other times; the refusal test adds 500 ms to get one.
constexpr std::int64_t kStartMs = 1236236649000;  // 2009-03-05T07:04:09Z
constexpr std::int64_t kDayMs = 86400000;
// 1,048,576 bytes, far above the few bytes stored here, so the limit matters just in the cases
// that pass 4 instead.
constexpr std::size_t kLimit = 1 << 20;
const char kWho[] = "command line, user tester";

// An item SetZone accepts once a banner named `content` is stored: number texts as thresholds and
// a display period of one day. The refusal test spoils one field of it at a time.
StoredItem Item(const std::string& content, const std::string& place) {
  StoredItem item;
  item.place = place;
  item.content = content;
  item.min_fraction = "0.4";
  item.min_size_ratio = "0.25";
  item.start_ms = kStartMs;
  item.end_ms = kStartMs + kDayMs;
  return item;
}

void CampaignStoreTable::SetUp() {
  location_ = GetParam()->fresh_location();
  // A fatal failure in SetUp keeps the test body from running, so the tests can use `store_`
  // without a null check.
  ASSERT_FALSE(location_.empty());
  std::string error;
  store_ = CampaignStore::Open(location_, &error);
  ASSERT_NE(store_, nullptr) << error;
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function; a failed open
// is reported and null is returned.
std::unique_ptr<CampaignStore> CampaignStoreTable::OpenAgain() {
  std::string error;
  auto store = CampaignStore::Open(location_, &error);
  EXPECT_NE(store, nullptr) << error;
  return store;
}

namespace {

std::int64_t VersionOf(CampaignStore* store) {
  std::int64_t version = -1;
  std::string error;
  EXPECT_TRUE(store->Version(&version, &error)) << error;
  return version;
}

// Changes come newest first. A `before_id` of 0 starts at the newest, and the default limit is
// well above the longest log made here, 60 rows.
std::vector<CampaignChange> HistoryOf(CampaignStore* store, std::int64_t before_id = 0,
                                      std::size_t limit = 1000) {
  std::vector<CampaignChange> changes;
  std::string error;
  EXPECT_TRUE(store->History(before_id, limit, &changes, &error)) << error;
  return changes;
}

// Everything a reader can see of the store, as one text.
std::string StateOf(CampaignStore* store) {
  CampaignSnapshot snapshot;
  std::string error;
  EXPECT_TRUE(store->Snapshot(&snapshot, &error)) << error;
  std::string state =
      "version " + std::to_string(snapshot.version) + "\n" + ZonesText(snapshot.zones);
  for (const auto& banner : snapshot.banners) {
    // The raw bytes go in too, so that the comparison rests on the content itself. The change
    // count below catches a log row written without a new version.
    state += BannerText(banner.second) + "bytes " + banner.second.bytes + "\n";
  }
  return state + "changes " + std::to_string(HistoryOf(store).size()) + "\n";
}

// `error` is a reference, read after the change has run, so the message is the current one
// whichever argument is evaluated first.
void ExpectDone(CampaignResult result, const std::string& error) {
  EXPECT_EQ(result, CampaignResult::kDone) << error;
}

TEST_P(CampaignStoreTable, EachChangeRaisesTheCounterOnceAndIsLoggedWithItsStates) {
  std::string error;
  EXPECT_EQ(VersionOf(store_.get()), 0);
  // Starts as the opposite of the expected answer, so the check fails if HasZones leaves it
  // unwritten.
  bool any = true;
  ASSERT_TRUE(store_->HasZones(&any, &error)) << error;
  EXPECT_FALSE(any);

  ExpectDone(store_->AddBanner("a.gif", "GIF89a-a", kLimit, kWho, &error), error);
  EXPECT_EQ(VersionOf(store_.get()), 1);
  // Thresholds are kept as the texts they were given as.
  StoredItem first = Item("a.gif", "P1");
  // Equal in value to 0.5 and 0.25 but written differently, so a store that kept numbers and
  // printed them again would fail the text comparisons below.
  first.min_fraction = "0.50";
  first.min_size_ratio = "+2.5e-1";
  first.text3 = "three";
  first.text7 = "seven";
  const std::vector<StoredItem> items = {first, Item("a.gif", "P2")};
  ExpectDone(store_->SetZone("Z", items, kWho, &error), error);
  EXPECT_EQ(VersionOf(store_.get()), 2);
  ASSERT_TRUE(store_->HasZones(&any, &error)) << error;
  EXPECT_TRUE(any);

  // The same again changes nothing: no rise, no log row.
  ExpectDone(store_->AddBanner("a.gif", "GIF89a-a", kLimit, kWho, &error), error);
  ExpectDone(store_->SetZone("Z", items, kWho, &error), error);
  EXPECT_EQ(VersionOf(store_.get()), 2);

  const std::vector<CampaignChange> changes = HistoryOf(store_.get());
  ASSERT_EQ(changes.size(), 2u);
  // The newest change is first: the zone is entry 0 with id 2, the banner entry 1 with id 1.
  EXPECT_EQ(changes[0].id, 2);
  EXPECT_EQ(changes[0].who, kWho);
  EXPECT_EQ(changes[0].what, "zone set Z");
  EXPECT_EQ(changes[0].before, "");
  EXPECT_EQ(changes[0].after, ZoneText("Z", items));
  // The comparison above has ZoneText on both sides and would miss a change ZoneText itself made
  // to the threshold; this looks for the literal text.
  EXPECT_NE(changes[0].after.find("min_fraction = 0.50\n"), std::string::npos);
  // The log time is that of the change, not of the item, so it need only be later than the fixed
  // start.
  EXPECT_GT(changes[0].at_ms, kStartMs);
  EXPECT_EQ(changes[1].id, 1);
  EXPECT_EQ(changes[1].what, "banner added a.gif");

  // A reader on another connection sees it all, bytes and texts as given.
  auto other = OpenAgain();
  ASSERT_NE(other, nullptr);
  CampaignSnapshot snapshot;
  ASSERT_TRUE(other->Snapshot(&snapshot, &error)) << error;
  EXPECT_EQ(snapshot.version, 2);
  ASSERT_EQ(snapshot.zones.size(), 1u);
  EXPECT_EQ(ZoneText("Z", snapshot.zones["Z"]), ZoneText("Z", items));
  ASSERT_EQ(snapshot.banners.count("a.gif"), 1u);
  EXPECT_EQ(snapshot.banners["a.gif"].bytes, "GIF89a-a");
  EXPECT_EQ(snapshot.banners["a.gif"].size, 8);
  // A SHA-256 digest is 32 bytes, two hex digits for each.
  EXPECT_EQ(snapshot.banners["a.gif"].digest_hex.size(), 64u);

  // Replacing the zone keeps the old state in the log.
  ExpectDone(store_->SetZone("Z", {Item("a.gif", "P3")}, kWho, &error), error);
  EXPECT_EQ(HistoryOf(store_.get(), 0, 1)[0].before, ZoneText("Z", items));
}

// Runs a table of bad changes one after another on the same store. Each must be refused with its
// own reason and leave the state equal to the one taken before the first, so a change that slips
// through also fails the cases after it.
TEST_P(CampaignStoreTable, EveryRefusalLeavesTheStoreAsItWasWithNoLogRow) {
  std::string error;
  ExpectDone(store_->AddBanner("used.gif", "GIF89a-used", kLimit, kWho, &error), error);
  ExpectDone(store_->AddBanner("free.gif", "GIF89a-free", kLimit, kWho, &error), error);
  ExpectDone(store_->SetZone("Z", {Item("used.gif")}, kWho, &error), error);
  // Taken after the three accepted changes, so it holds version 3, both banners, zone Z and three
  // log rows.
  const std::string before = StateOf(store_.get());

  StoredItem backwards = Item("used.gif");
  backwards.end_ms = backwards.start_ms - 1000;
  StoredItem huge_threshold = Item("used.gif");
  // Above the largest float, about 3.4e38, though it is well formed as a number.
  huge_threshold.min_fraction = "1e39";
  StoredItem word_threshold = Item("used.gif");
  word_threshold.min_size_ratio = "half";
  StoredItem injected = Item("used.gif");
  // Written into the zone's text, the part after the line end would read as a line of its own that
  // names another zone.
  injected.text3 = "x\nzone = OTHER";
  StoredItem padded = Item("used.gif");
  padded.place = " P";
  StoredItem part_second = Item("used.gif");
  // The period still ends after it starts, so the half second is the one thing wrong with the
  // item.
  part_second.start_ms += 500;
  StoredItem year_10000 = Item("used.gif");
  year_10000.end_ms = kLastCampaignMs + 1000;
  struct Refusal {
    const char* name;
    // A std::function, as some cases capture the spoiled items above by reference; those outlive
    // the loop that runs the cases.
    std::function<CampaignResult(CampaignStore*, std::string*)> change;
    const char* reason;  // a part of the error
  };
  const Refusal kRefusals[] = {
      {"name with a separator",
       [](CampaignStore* s, std::string* e) {
         return s->AddBanner("../x.gif", "b", kLimit, kWho, e);
       },
       "not a plain file name"},
      {"empty bytes",
       [](CampaignStore* s, std::string* e) { return s->AddBanner("e.gif", "", kLimit, kWho, e); },
       "empty"},
      {"above the limit",
       [](CampaignStore* s, std::string* e) {
         // Five bytes against a limit of 4, the smallest excess.
         return s->AddBanner("big.gif", "12345", 4, kWho, e);
       },
       "above the limit of 4"},
      {"a stored name with other bytes",
       [](CampaignStore* s, std::string* e) {
         return s->AddBanner("used.gif", "GIF89a-other", kLimit, kWho, e);
       },
       "stored with other bytes"},
      {"removal of a banner an item names",
       [](CampaignStore* s, std::string* e) { return s->RemoveBanner("used.gif", kWho, e); },
       "named by an item of zone \"Z\""},
      {"removal of no banner",
       [](CampaignStore* s, std::string* e) { return s->RemoveBanner("none.gif", kWho, e); },
       "no banner none.gif"},
      {"an item naming no stored banner",
       [](CampaignStore* s, std::string* e) {
         // The first item is good, so this also shows that one bad item refuses the whole zone.
         return s->SetZone("Z", {Item("used.gif"), Item("ghost.gif")}, kWho, e);
       },
       "ghost.gif, which is not stored"},
      {"an end before the start",
       [&](CampaignStore* s, std::string* e) { return s->SetZone("Z", {backwards}, kWho, e); },
       "before its start"},
      {"a threshold the client reads as 0",
       [&](CampaignStore* s, std::string* e) { return s->SetZone("Z", {huge_threshold}, kWho, e); },
       "\"1e39\""},
      {"a threshold that is no number",
       [&](CampaignStore* s, std::string* e) { return s->SetZone("Z", {word_threshold}, kWho, e); },
       "\"half\""},
      {"a text with a line end",
       [&](CampaignStore* s, std::string* e) { return s->SetZone("Z", {injected}, kWho, e); },
       "text3: a control character"},
      {"a place with a space at an end",
       [&](CampaignStore* s, std::string* e) { return s->SetZone("Z", {padded}, kWho, e); },
       "place: a control character or a space"},
      {"a time that is no whole second",
       [&](CampaignStore* s, std::string* e) { return s->SetZone("Z", {part_second}, kWho, e); },
       "no whole second"},
      {"a time past the client's years",
       [&](CampaignStore* s, std::string* e) { return s->SetZone("Z", {year_10000}, kWho, e); },
       "years 1 to 9999"},
      {"an empty zone name",
       [](CampaignStore* s, std::string* e) { return s->SetZone("", {Item("used.gif")}, kWho, e); },
       "a zone needs a name"},
      {"an import naming no stored or given banner",
       [](CampaignStore* s, std::string* e) {
         return s->Import({{"Y", {Item("ghost.gif")}}}, {}, kLimit, kWho, e);
       },
       "ghost.gif, which is not stored"},
      {"an import giving a stored name other bytes",
       [](CampaignStore* s, std::string* e) {
         // No stored zone names free.gif, so the refusal comes from the differing bytes and not
         // from the banner being in use.
         StoredBanner banner;
         banner.content = "free.gif";
         banner.bytes = "GIF89a-changed";
         return s->Import({{"Y", {Item("free.gif")}}}, {banner}, kLimit, kWho, e);
       },
       "stored with other bytes"},
      {"an import with a banner above the limit",
       [](CampaignStore* s, std::string* e) {
         StoredBanner banner;
         banner.content = "new.gif";
         banner.bytes = "12345";
         return s->Import({{"Y", {Item("new.gif")}}}, {banner}, 4, kWho, e);
       },
       "above the limit"},
  };
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    // Cleared so that the reason left by the case before cannot satisfy the search below.
    error.clear();
    EXPECT_EQ(refusal.change(store_.get(), &error), CampaignResult::kRefused);
    EXPECT_NE(error.find(refusal.reason), std::string::npos) << error;
    EXPECT_EQ(StateOf(store_.get()), before);
  }
}

TEST_P(CampaignStoreTable, ABannerIsRemovedOnceItsItemsAreWithdrawn) {
  std::string error;
  ExpectDone(store_->AddBanner("a.gif", "GIF89a", kLimit, kWho, &error), error);
  ExpectDone(store_->SetZone("Z", {Item("a.gif")}, kWho, &error), error);
  // An empty item list withdraws the zone: it is gone from Zones, not kept with no items. Without
  // this step RemoveBanner would be refused, as Z still names the banner.
  ExpectDone(store_->SetZone("Z", {}, kWho, &error), error);
  StoredZones zones;
  ASSERT_TRUE(store_->Zones(&zones, &error)) << error;
  EXPECT_TRUE(zones.empty());
  ExpectDone(store_->RemoveBanner("a.gif", kWho, &error), error);
  std::vector<StoredBanner> banners;
  ASSERT_TRUE(store_->Banners(&banners, &error)) << error;
  EXPECT_TRUE(banners.empty());
  const std::vector<CampaignChange> changes = HistoryOf(store_.get());
  // Added, set, withdrawn and removed, read from the newest: entry 0 is the removal and entry 1
  // the withdrawal.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].what, "banner removed a.gif");
  EXPECT_EQ(changes[0].after, "");
  EXPECT_NE(changes[0].before.find("# banner a.gif: 6 bytes, SHA-256 "), std::string::npos);
  EXPECT_EQ(changes[1].after, "");  // the zone withdrawn
  // Its name is free again, for any bytes.
  ExpectDone(store_->AddBanner("a.gif", "other", kLimit, kWho, &error), error);
}

TEST_P(CampaignStoreTable, ImportReplacesEveryZoneAndAddsOnlyTheBannersNotStored) {
  std::string error;
  ExpectDone(store_->AddBanner("old.gif", "GIF89a-old", kLimit, kWho, &error), error);
  ExpectDone(store_->SetZone("GONE", {Item("old.gif")}, kWho, &error), error);
  StoredBanner stored;
  stored.content = "old.gif";
  // The same bytes as stored, so the import accepts the banner and skips it; other bytes would
  // refuse the import.
  stored.bytes = "GIF89a-old";
  StoredBanner fresh;
  fresh.content = "new.gif";
  fresh.bytes = "GIF89a-new";
  const StoredZones zones = {{"A", {Item("new.gif"), Item("old.gif", "P2")}},
                             {"B", {Item("old.gif")}}};
  ExpectDone(store_->Import(zones, {stored, fresh}, kLimit, kWho, &error), error);
  // One for the banner, one for zone GONE and one for the import, which counts as a single change
  // although it drops a zone, adds two and stores a banner.
  EXPECT_EQ(VersionOf(store_.get()), 3);
  StoredZones read;
  ASSERT_TRUE(store_->Zones(&read, &error)) << error;
  EXPECT_EQ(ZonesText(read), ZonesText(zones));
  const CampaignChange change = HistoryOf(store_.get(), 0, 1)[0];
  EXPECT_EQ(change.what, "zones imported");
  EXPECT_EQ(change.before, ZoneText("GONE", {Item("old.gif")}));
  // The new banner is logged; the one stored already is not.
  EXPECT_EQ(change.after.find("# banner old.gif"), std::string::npos) << change.after;
  // The logged state starts with the text of the zones, and the lines for added banners follow it.
  EXPECT_EQ(change.after.substr(0, ZonesText(zones).size()), ZonesText(zones));
  EXPECT_NE(change.after.find("# banner new.gif: 10 bytes"), std::string::npos) << change.after;
  // The same import again is no change.
  ExpectDone(store_->Import(zones, {stored, fresh}, kLimit, kWho, &error), error);
  EXPECT_EQ(VersionOf(store_.get()), 3);
}

TEST_P(CampaignStoreTable, HistoryPagesBackFromAnId) {
  std::string error;
  // Five changes on a fresh store, so the log ids are 1 to 5.
  for (int i = 1; i <= 5; ++i) {
    ExpectDone(store_->AddBanner(std::to_string(i) + ".gif", "b", kLimit, kWho, &error), error);
  }
  std::vector<std::int64_t> ids;
  for (const CampaignChange& c : HistoryOf(store_.get(), 0, 2)) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 4}));
  ids.clear();
  // The given id is itself left out: before 4 come 3, 2 and 1, and the larger limit adds nothing.
  for (const CampaignChange& c : HistoryOf(store_.get(), 4, 10)) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1}));
}

// Two threads, each with its own connection, change the same database at once. Neither may fail
// because of the other, and no version or log id may be lost or used twice.
TEST_P(CampaignStoreTable, ChangesFromTwoConnectionsAtOnceAreEachCountedOnce) {
  constexpr int kEach = 15;
  auto other = OpenAgain();
  ASSERT_NE(other, nullptr);
  std::vector<std::thread> threads;
  threads.reserve(2);
  CampaignStore* const stores[] = {store_.get(), other.get()};
  for (int s = 0; s < 2; ++s) {
    // `s` is copied because the loop goes on changing it; what is taken by reference lives until
    // the joins below.
    threads.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        std::string error;
        // Thread and round make the name unique, as in 1-7.gif, so no call repeats an earlier one
        // and passes as no change.
        const std::string name = std::to_string(s) + "-" + std::to_string(i) + ".gif";
        EXPECT_EQ(stores[s]->AddBanner(name, name, kLimit, kWho, &error), CampaignResult::kDone)
            << error;
        // A zone change reads the banners first: it must see every one
        // committed before it.
        EXPECT_EQ(stores[s]->SetZone("Z" + std::to_string(s), {Item(name)}, kWho, &error),
                  CampaignResult::kDone)
            << error;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Two threads of 15 rounds with two changes each make 60.
  EXPECT_EQ(VersionOf(store_.get()), 4 * kEach);
  std::set<std::int64_t> ids;
  for (const CampaignChange& c : HistoryOf(store_.get())) ids.insert(c.id);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(4 * kEach));
  EXPECT_EQ(*ids.begin(), 1);
  // 60 distinct ids with 1 the lowest and 60 the highest leave no gap and no duplicate.
  EXPECT_EQ(*ids.rbegin(), 4 * kEach);
}

TEST_P(CampaignStoreTable, BytesAndTextsComeBackExactly) {
  std::string error;
  // The length is given because the text holds a zero byte, at which a plain literal would end
  // after "GIF".
  const std::string bytes("GIF\0\xff\x80 \n", 8);
  ExpectDone(store_->AddBanner("b.gif", bytes, kLimit, kWho, &error), error);
  StoredItem item = Item("b.gif", "PL\xe9");
  item.text4 = "caf\xe9 \xff";  // not UTF-8: kept as bytes
  ExpectDone(store_->SetZone("Z\xfe", {item}, kWho, &error), error);
  CampaignSnapshot snapshot;
  // Read through a new connection, so the bytes come from the database and not from anything
  // `store_` might hold. The snapshot outlives that connection, which goes at the end of this
  // statement.
  ASSERT_TRUE(OpenAgain()->Snapshot(&snapshot, &error)) << error;
  EXPECT_EQ(snapshot.banners["b.gif"].bytes, bytes);
  ASSERT_EQ(snapshot.zones.count("Z\xfe"), 1u);
  EXPECT_EQ(snapshot.zones["Z\xfe"][0].place, "PL\xe9");
  EXPECT_EQ(snapshot.zones["Z\xfe"][0].text4, item.text4);
}

// Sends the statements straight to the database, past CampaignStore, so the refusal has to come
// from the database itself.
TEST_P(CampaignStoreTable, TheChangeLogCannotBeRewritten) {
  std::string error;
  ExpectDone(store_->AddBanner("a.gif", "GIF89a", kLimit, kWho, &error), error);
  EXPECT_FALSE(GetParam()->execute(location_, "DELETE FROM campaign_changes", &error));
  EXPECT_FALSE(GetParam()->execute(location_, "UPDATE campaign_changes SET who = 'x'", &error));
  EXPECT_NE(error.find("append-only"), std::string::npos) << error;
  // The one row is still there after both attempts.
  EXPECT_EQ(HistoryOf(store_.get()).size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace AdServer
