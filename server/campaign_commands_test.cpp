// The zone-file form of the store's items and the owner check of the
// campaign commands.
#include "server/campaign_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "server/store/campaign_text.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

// Every field the client gets, in one line per item.
std::string Served(const ZoneTable& table) {
  std::string text;
  for (const auto& zone : table) {
    for (const ADE::BannerItem& b : zone.second) {
      text += zone.first + "|" + b.placeId + "|" + b.contentName + "|" + b.minFraction + "|" +
              b.minSizeRatio + "|" + b.startTime + "|" + b.endTime + "|" + b.text3 + "|" + b.text4 +
              "|" + b.text7 + "\n";
    }
  }
  return text;
}

TEST(CampaignZoneTextTest, StoredItemsServedOrWrittenAsAZoneFileGiveWhatTheFileGave) {
  const char kFile[] =
      "[banner]\n"
      "zone = Z2\n"
      "place = P1\n"
      "content = a.gif\n"
      "min_fraction = 0.50\n"
      "min_size_ratio = +2.5e-1\n"
      "start = -1d\n"
      "end = 31.12.9999 23:59:59\n"
      "text3 = three = 3\n"
      "text7 = # not a comment\n"
      "[banner]\n"
      "zone = Z1\n"
      "place = P2\n"
      "content = b.gif\n"
      "min_fraction = .5\n"
      "start = 5.3.2009\n"
      "end = now+90s\n"
      "text4 = caf\xe9\n"
      "[banner]\n"
      "zone = Z2\n"
      "place = P3\n"
      "content = a.gif\n";
  const platform::SystemTime now = {2027, 1, 6, 2, 21, 30, 15, 0};
  ZoneTable from_file;
  std::string error;
  ASSERT_TRUE(ParseZoneFile(kFile, now, &from_file, &error)) << error;
  StoredZones stored;
  ASSERT_TRUE(StoredZonesOf(from_file, &stored, &error)) << error;
  for (const auto& zone : stored) {
    for (const StoredItem& item : zone.second) {
      EXPECT_TRUE(CheckCampaignItem(zone.first, item, &error)) << error;
    }
  }
  // What a server serves from the stored items is what it served from the
  // file.
  ZoneTable served;
  for (const auto& zone : stored) {
    for (const StoredItem& item : zone.second) served[zone.first].push_back(ServedItem(item));
  }
  EXPECT_EQ(Served(served), Served(from_file));
  // Read back at another moment: the times are absolute now.
  const std::string text = ZonesText(stored);
  const platform::SystemTime later = {2030, 6, 1, 1, 0, 0, 0, 0};
  ZoneTable from_text;
  ASSERT_TRUE(ParseZoneFile(text, later, &from_text, &error)) << error << "\n" << text;
  EXPECT_EQ(Served(from_text), Served(from_file));
  // Thresholds as they were written, times in the client's form.
  EXPECT_NE(Served(from_file).find("|0.50|+2.5e-1|"), std::string::npos) << Served(from_file);
  EXPECT_NE(Served(from_file).find("|01.01.2027 21:30:15|31.12.9999 23:59:59|three = 3||"
                                   "# not a comment\n"),
            std::string::npos)
      << Served(from_file);
  StoredZones again;
  ASSERT_TRUE(StoredZonesOf(from_text, &again, &error)) << error;
  EXPECT_EQ(ZonesText(again), text);
}

TEST(CampaignOwnerTest, ADatabaseOfAnotherUserIsRefusedNamingBoth) {
  QuibexTest::TestFolder folder;
  const std::string mine = folder.File("mine.db");
  std::ofstream(mine) << "x";
  std::string error;
  EXPECT_TRUE(CheckDatabaseOwner(mine, &error)) << error;
  // One not made yet goes by its folder.
  EXPECT_TRUE(CheckDatabaseOwner(folder.File("new.db"), &error)) << error;
  EXPECT_TRUE(CheckDatabaseOwner("postgresql://127.0.0.1/db", &error)) << error;

  std::string theirs = "/etc/hostname";  // root's, for a test that is not root
  if (geteuid() == 0) {
    theirs = folder.File("theirs.db");
    std::ofstream(theirs) << "x";
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  }
  EXPECT_FALSE(CheckDatabaseOwner(theirs, &error));
  EXPECT_NE(error.find(theirs + " belongs to "), std::string::npos) << error;
  EXPECT_NE(error.find(geteuid() == 0 ? "(uid 65534)" : "(uid 0)"), std::string::npos) << error;
  EXPECT_NE(error.find("this command runs as "), std::string::npos) << error;
  EXPECT_NE(error.find("(uid " + std::to_string(geteuid()) + ")"), std::string::npos) << error;
}

}  // namespace
}  // namespace AdServer
