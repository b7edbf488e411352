// The built quibex-server's banners and zones commands, run as processes
// on a SQLite store in a temporary folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/testing/server_process.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

using test::RunToEnd;

// Covers the forms a time can take (relative, date with time, date alone, left out), a text value
// that itself holds " = ", and one banner named by two zones. The counts matter to the tests: MAIN
// has two items and SIDE one.
const char kZoneFile[] =
    "# two zones, relative times\n"
    "[banner]\n"
    "zone = MAIN\n"
    "place = BEFORE\n"
    "content = before.gif\n"
    "min_fraction = 0.40\n"
    "min_size_ratio = 0.25\n"
    "start = -1d\n"
    "end = +365d\n"
    "text3 = see = this\n"
    "\n"
    "[banner]\n"
    "zone = MAIN\n"
    "place = AFTER\n"
    "content = after.gif\n"
    "start = 05.03.2009 07:04:09\n"
    "end = 31.12.2099\n"
    "\n"
    "[banner]\n"
    "zone = SIDE\n"
    "place = BEFORE\n"
    "content = after.gif\n";

// Runs the built binary against files in a folder of its own for each test. `out_` and `err_` hold
// the output of the last run only, so a test must check or copy them before it runs the next
// command.
class CampaignCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(Banners());
    // The two banners differ in bytes and in length (13 and 12), and the 13 is checked in the
    // output of "banners add".
    Write(Banners() + "/before.gif", "GIF89a-before");
    Write(Banners() + "/after.gif", "GIF89a-after");
    Write(folder_.File("zones.txt"), kZoneFile);
  }
  std::string Banners() const { return folder_.File("banners"); }
  std::string Db(const char* name = "store.db") const { return folder_.File(name); }
  static void Write(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before a command reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Runs a command; its exit status, output in out_ and errors in err_.
  int Run(std::vector<std::string> args, const std::string& db) {
    // Added at the end because a group word such as "zones" is recognised only as the first
    // argument.
    args.push_back("--db");
    args.push_back(db);
    out_.clear();
    err_.clear();
    return RunToEnd(QUIBEX_SERVER_PATH, args, "", &out_, &err_);
  }
  std::string Export(const std::string& db) {
    // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and cannot
    // stand in a function that returns a string.
    EXPECT_EQ(Run({"zones", "export"}, db), 0) << err_;
    return out_;
  }

  QuibexTest::TestFolder folder_;
  std::string out_;
  std::string err_;
};

TEST_F(CampaignCommandsTest, ExportImportAndExportAgainGiveTheSameBytes) {
  ASSERT_EQ(Run({"zones", "import", folder_.File("zones.txt"), "--banners", Banners()}, Db()), 0)
      << err_;
  EXPECT_EQ(out_, "imported 2 zones, 3 items (change 1)\n");
  const std::string first = Export(Db());
  EXPECT_NE(first.find("min_fraction = 0.40\nmin_size_ratio = 0.25\n"), std::string::npos);
  // A date without a time means midnight, and the export writes that out: "31.12.2099" comes back
  // as "31.12.2099 00:00:00".
  EXPECT_NE(first.find("start = 05.03.2009 07:04:09\nend = 31.12.2099 00:00:00\n"),
            std::string::npos)
      << first;
  // Only the first "=" of a line parts key from value; the second one belongs to the text.
  EXPECT_NE(first.find("text3 = see = this\n"), std::string::npos) << first;
  Write(folder_.File("exported.txt"), first);

  // Into the same store: nothing to change.
  ASSERT_EQ(Run({"zones", "import", folder_.File("exported.txt")}, Db()), 0) << err_;
  // This import gives no --banners, which works because the store already holds both files. It
  // counts as no change only because the exported times are absolute and read back as the stored
  // ones.
  EXPECT_EQ(out_, "nothing changed: the store holds that already\n");
  EXPECT_EQ(Export(Db()), first);
  // Into a new one, later: the times stay as exported.
  ASSERT_EQ(Run({"zones", "import", folder_.File("exported.txt"), "--banners", Banners()},
                Db("other.db")),
            0)
      << err_;
  EXPECT_EQ(Export(Db("other.db")), first);
  // Without the banners a new store refuses the items, and keeps nothing.
  EXPECT_EQ(Run({"zones", "import", folder_.File("exported.txt")}, Db("bare.db")), 1);
  EXPECT_NE(err_.find("refused: an item of zone \"MAIN\" names banner"), std::string::npos) << err_;
  // The refused import must leave no zone behind, so exporting still succeeds and prints nothing.
  EXPECT_EQ(Export(Db("bare.db")), "");
}

// The change numbers run through the whole test: add is 1, set 2, withdraw 3, remove 4. The
// refused commands in between take no number, so a refusal that logged something would shift the
// later ones.
TEST_F(CampaignCommandsTest, BannersAndZonesAreChangedShownAndLoggedByTheUser) {
  ASSERT_EQ(Run({"banners", "add", "before.gif", Banners() + "/before.gif"}, Db()), 0) << err_;
  EXPECT_EQ(out_, "banner before.gif stored, 13 bytes (change 1)\n");
  EXPECT_EQ(Run({"banners", "add", "before.gif", Banners() + "/after.gif"}, Db()), 1);
  EXPECT_NE(err_.find("refused: banner before.gif is stored with other bytes"), std::string::npos)
      << err_;
  ASSERT_EQ(Run({"banners", "list"}, Db()), 0) << err_;
  // Comparing find() with 0 requires the header to open the output. Its first column is as wide as
  // the longest name, before.gif, plus two spaces.
  EXPECT_EQ(out_.find("content     bytes  added"), 0u) << out_;
  EXPECT_NE(out_.find("\nbefore.gif  13     "), std::string::npos) << out_;

  // "zones set" takes items of its own zone only.
  Write(folder_.File("main.txt"),
        "[banner]\nzone = MAIN\nplace = BEFORE\ncontent = before.gif\nend = 31.12.2099\n");
  EXPECT_EQ(Run({"zones", "set", "SIDE", folder_.File("main.txt")}, Db()), 1);
  EXPECT_NE(err_.find("holds items of zone \"MAIN\""), std::string::npos) << err_;
  ASSERT_EQ(Run({"zones", "set", "MAIN", folder_.File("main.txt")}, Db()), 0) << err_;
  EXPECT_EQ(out_, "zone MAIN set, 1 items (change 2)\n");
  ASSERT_EQ(Run({"zones", "show", "MAIN"}, Db()), 0) << err_;
  // The two thresholds that main.txt leaves out are shown as 0.
  EXPECT_NE(out_.find("\nMAIN  BEFORE  before.gif  0             0               "),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("  31.12.2099 00:00:00\n"), std::string::npos) << out_;
  // The refused "zones set SIDE" stored nothing, so there is no such zone to show.
  EXPECT_EQ(Run({"zones", "show", "SIDE"}, Db()), 1);

  // A banner in use stays until its items are withdrawn.
  EXPECT_EQ(Run({"banners", "remove", "before.gif"}, Db()), 1);
  EXPECT_NE(err_.find("withdraw its items first"), std::string::npos) << err_;
  // A file with only a comment is a valid zone file without items, which is how "zones set"
  // withdraws a zone.
  Write(folder_.File("empty.txt"), "# nothing\n");
  ASSERT_EQ(Run({"zones", "set", "MAIN", folder_.File("empty.txt")}, Db()), 0) << err_;
  EXPECT_EQ(out_, "zone MAIN withdrawn (change 3)\n");
  ASSERT_EQ(Run({"banners", "remove", "before.gif"}, Db()), 0) << err_;

  ASSERT_EQ(Run({"zones", "history", "--limit", "2"}, Db()), 0) << err_;
  // The command inherits this process's user, so both look up the same name. getpwuid gives null
  // for a uid without an account entry, and its result lies in static storage, hence the check and
  // the copy into `who`.
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  const std::string who = std::string("command line, user ") + me->pw_name;
  EXPECT_EQ(out_.find("4  20"), 0u) << out_;
  // A removed banner is logged by its name, size and hash, not by its bytes.
  EXPECT_NE(out_.find("Z  " + who +
                      ": banner removed before.gif\n  before:\n    # banner "
                      "before.gif: 13 bytes, SHA-256 "),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("\n3  "), std::string::npos) << out_;
  EXPECT_NE(out_.find(": zone set MAIN\n  before:\n    [banner]\n    zone = MAIN\n"),
            std::string::npos)
      << out_;
  // With --limit 2 only changes 4 and 3 are printed, so change 2 must be absent.
  EXPECT_EQ(out_.find("\n2  "), std::string::npos) << out_;

  // Exit status 2 marks a bad command line, against 1 for a refusal. "banners frob" fails while
  // the words are grouped, whereas "zones set MAIN" names a known command and fails for its
  // missing argument.
  EXPECT_EQ(Run({"banners", "frob"}, Db()), 2);
  EXPECT_NE(err_.find("banners takes add NAME FILE, remove NAME or list"), std::string::npos)
      << err_;
  EXPECT_EQ(Run({"zones", "set", "MAIN"}, Db()), 2);
  EXPECT_NE(err_.find("zones set: missing FILE"), std::string::npos) << err_;
}

TEST_F(CampaignCommandsTest, ADatabaseOfAnotherUserIsLeftUntouched) {
  // Only root may give a file away with chown. Root could also write the file whoever owns it, so
  // the refusal below must come from the owner check and not from file permissions.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the database to another user";
  ASSERT_EQ(Run({"banners", "add", "before.gif", Banners() + "/before.gif"}, Db()), 0) << err_;
  // SQLite may have removed its -wal and -shm files when the last connection closed, so they are
  // handed over only if present.
  for (const std::string& file : {Db(), Db() + "-wal", Db() + "-shm"}) {
    if (std::filesystem::exists(file)) {
      ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0) << file;
    }
  }
  // Taken after the chown, so that what it is compared with later differs only by what the refused
  // command did.
  struct stat before {};
  ASSERT_EQ(stat(Db().c_str(), &before), 0);
  EXPECT_EQ(Run({"banners", "add", "after.gif", Banners() + "/after.gif"}, Db()), 1);
  EXPECT_NE(err_.find(Db() + " belongs to "), std::string::npos) << err_;
  EXPECT_NE(err_.find("(uid 65534), and this command runs as root (uid 0)"), std::string::npos)
      << err_;
  // Nothing of root's was made beside it.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.folder())) {
    struct stat status {};
    ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
    // rfind with position 0 is a prefix test, so it also catches store.db-wal and store.db-shm;
    // the banners in the folder rightly stay root's.
    if (entry.path().filename().string().rfind("store.db", 0) == 0) {
      EXPECT_EQ(status.st_uid, 65534u) << entry.path();
    }
  }
  struct stat after {};
  ASSERT_EQ(stat(Db().c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace AdServer
