// The built quibex-server's banners and zones commands on PostgreSQL
// databases of a server that this test program starts: no owner check, the
// same export round trip as on SQLite, and one database's changes seen by
// a command of another process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/store/testing/postgres_server.h"
#include "server/testing/server_process.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

// gtest builds a new fixture for each test, so the folder, its one banner and its one-item zone
// file are fresh; the databases are made by the test body.
class PostgresCampaignCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so without a usable PostgreSQL
    // there is this one message instead of a chain of failed commands.
    ASSERT_NE(test::PostgresForTesting(), nullptr) << test::PostgresStartErrorForTesting();
    std::filesystem::create_directory(folder_.File("banners"));
    std::ofstream(folder_.File("banners/a.gif"), std::ios::binary) << "GIF89a-a";
    std::ofstream(folder_.File("zones.txt"))
        << "[banner]\nzone = MAIN\nplace = P\ncontent = a.gif\nmin_fraction = 0.40\n"
           "start = -1d\nend = +30d\n";
  }
  int Run(std::vector<std::string> args, const std::string& uri) {
    args.push_back("--db");
    args.push_back(uri);
    out_.clear();
    err_.clear();
    return test::RunToEnd(QUIBEX_SERVER_PATH, args, "", &out_, &err_);
  }

  QuibexTest::TestFolder folder_;
  std::string out_;
  std::string err_;
};

TEST_F(PostgresCampaignCommandsTest, ExportImportAndExportAgainGiveTheSameBytes) {
  const std::string first_uri = test::FreshPostgresDatabase();
  // The second database starts empty, so what it exports can only come from the exported text.
  const std::string second_uri = test::FreshPostgresDatabase();
  ASSERT_EQ(
      Run({"zones", "import", folder_.File("zones.txt"), "--banners", folder_.File("banners")},
          first_uri),
      0)
      << err_;
  EXPECT_EQ(out_, "imported 1 zones, 1 items (change 1)\n");
  ASSERT_EQ(Run({"zones", "export"}, first_uri), 0) << err_;
  const std::string first = out_;
  EXPECT_NE(first.find("min_fraction = 0.40\n"), std::string::npos) << first;
  std::ofstream(folder_.File("exported.txt")) << first;
  ASSERT_EQ(
      Run({"zones", "import", folder_.File("exported.txt"), "--banners", folder_.File("banners")},
          second_uri),
      0)
      << err_;
  ASSERT_EQ(Run({"zones", "export"}, second_uri), 0) << err_;
  // The first import turned -1d and +30d into absolute times. Had the export kept them relative,
  // the second import, run later, could give other times.
  EXPECT_EQ(out_, first);

  EXPECT_EQ(Run({"banners", "add", "a.gif", folder_.File("zones.txt")}, first_uri), 1);
  EXPECT_NE(err_.find("refused: banner a.gif is stored with other bytes"), std::string::npos)
      << err_;
  ASSERT_EQ(Run({"zones", "history"}, first_uri), 0) << err_;
  // History prints the newest change first, so entry 1 at the very start also shows that the
  // refused add logged nothing.
  EXPECT_EQ(out_.find("1  20"), 0u) << out_;
  EXPECT_NE(out_.find(": zones imported\n  after:\n    [banner]\n"), std::string::npos) << out_;
}

}  // namespace
}  // namespace AdServer
