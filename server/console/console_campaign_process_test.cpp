// The campaign pages of the built quibex-server over HTTP on loopback, on
// the campaign store in its report database: signed in as a browser would,
// a banner uploaded and an item added, each in the store and in its change
// log with the session's tag and the client's address; refused uploads
// leave the store as it was.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/console/console_campaigns.h"
#include "server/console/console_csrf.h"
#include "server/console/console_text.h"
#include "server/console/testing/campaign_client.h"
#include "server/console/testing/console_process.h"
#include "server/store/campaign_store.h"

namespace AdServer {
namespace {

namespace fs = std::filesystem;

// The PNG signature, a chunk's length and its type, then filler: 216 bytes in all. The length 16
// is given because the literal holds zero bytes, and a plain C string would end at the first of
// them.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(200, 'p');
const char kToken[] = "campaign-process-test-token-0123456789abcdef";

// Runs a server for each test and opens a second handle on its database, so that a test reads what
// was written from the store itself and not just from the server's answers.
class CampaignProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(server_.File("token"), std::ios::binary) << kToken << "\n";
    fs::permissions(server_.File("token"), fs::perms::owner_read | fs::perms::owner_write);
    std::string error;
    // Port 0 lets the system pick a free port, which http_port() then tells.
    ASSERT_TRUE(server_.Start("127.0.0.1:0", {"--http-token-file", server_.File("token")}, &error))
        << error;
    // Opened after the start, on the database file the running server uses.
    store_ = CampaignStore::Open(server_.Db(), &error);
    ASSERT_NE(store_, nullptr) << error;
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, and then there may be no server to stop.
    if (server_.Running()) {
      EXPECT_EQ(server_.Stop(), 0) << server_.Log();
    }
  }

  httplib::Client Http() const { return test::ConsoleClient(server_.http_port()); }
  std::int64_t Version() { return test::StoreVersion(store_.get()); }
  std::vector<CampaignChange> History() { return test::StoreHistory(store_.get()); }

  test::ConsoleProcess server_;
  std::unique_ptr<CampaignStore> store_;
};

TEST_F(CampaignProcessTest, AnUploadAndAnItemAreStoredAndLoggedWithTheSessionAndAddress) {
  std::string session;
  const httplib::Headers mine = test::SignIn(server_.http_port(), kToken, &session);
  // The form token belongs to the session, not to one page, so this one from the banners page also
  // serves the item form below.
  const std::string csrf = test::FormTokenOf(server_.http_port(), mine, "/campaigns/banners");
  ASSERT_FALSE(csrf.empty());
  auto upload = Http().Post("/campaigns/banners", mine, test::UploadBody(csrf, "process.png", kPng),
                            test::kUploadType);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 303) << upload->body;
  // The zone is new, so its state is the digest of an empty list; a digest of anything else would
  // be answered with 409. The start leaves out its seconds and the end gives them, and both are
  // accepted.
  auto add = Http().Post(
      "/campaigns/items", mine,
      "csrf=" + csrf + "&zone=PROCESSZONE&action=add&state=" + ItemsDigest({}) +
          "&place=PROCESS_PLACE&content=process.png&min_fraction=0.25&start=2027-01-01+00%3A00"
          "&end=2099-12-31+23%3A59%3A59",
      test::kUrlencoded);
  ASSERT_TRUE(add);
  EXPECT_EQ(add->status, 303) << add->body;

  CampaignSnapshot snapshot;
  std::string error;
  ASSERT_TRUE(store_->Snapshot(&snapshot, &error)) << error;
  ASSERT_EQ(snapshot.banners.count("process.png"), 1u);
  EXPECT_EQ(snapshot.banners["process.png"].bytes, kPng);
  ASSERT_EQ(snapshot.zones["PROCESSZONE"].size(), 1u);
  EXPECT_EQ(snapshot.zones["PROCESSZONE"][0].min_fraction, "0.25");

  const std::vector<CampaignChange> changes = History();
  // The newest change comes first: the item, added second, is changes[0].
  ASSERT_EQ(changes.size(), 2u);
  const std::string who = CampaignActorOfSession(SessionTag(session), "127.0.0.1");
  EXPECT_EQ(changes[0].who, who);
  EXPECT_EQ(changes[1].who, who);
  EXPECT_EQ(changes[0].what, "zone set PROCESSZONE");
  EXPECT_EQ(changes[1].what, "banner added process.png");
  auto log = Http().Get("/campaigns/log", mine);
  ASSERT_TRUE(log);
  // The log page escapes its texts, so the search is for the escaped form.
  EXPECT_NE(log->body.find(HtmlText(who)), std::string::npos) << log->body;
}

TEST_F(CampaignProcessTest, AnUploadThatIsNotAnImageOrAboveTheLimitChangesNothing) {
  std::string session;
  const httplib::Headers mine = test::SignIn(server_.http_port(), kToken, &session);
  const std::string csrf = test::FormTokenOf(server_.http_port(), mine, "/campaigns/banners");
  const std::int64_t before = Version();
  const std::size_t history = History().size();
  const std::size_t limit = kMaxBannerBytes;  // the server's banner limit
  // The text file carries an image's name, so its 415 shows that the bytes decide. The second body
  // opens as a PNG and is filled up to 216 + (limit - 216 + 1) = limit + 1 bytes, so that its size
  // is what gets it refused.
  const struct {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"a text file", test::UploadBody(csrf, "notes.png", "not an image, whatever its name"), 415},
      {"one byte above the limit",
       test::UploadBody(csrf, "big.png", kPng + std::string(limit - kPng.size() + 1, 'x')), 413},
  };
  for (const auto& c : cases) {
    auto answer = Http().Post("/campaigns/banners", mine, c.body, test::kUploadType);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
  }
  // The same version and the same log length show that neither refusal wrote to the store.
  EXPECT_EQ(Version(), before);
  EXPECT_EQ(History().size(), history);
  std::vector<StoredBanner> banners;
  std::string error;
  ASSERT_TRUE(store_->Banners(&banners, &error)) << error;
  EXPECT_TRUE(banners.empty());
}

}  // namespace
}  // namespace AdServer
