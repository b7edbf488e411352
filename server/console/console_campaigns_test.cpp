// The campaign pages over HTTP on loopback: the console in this process on
// the campaign store of a SQLite database in a temporary folder, signed in
// as a browser would.
#include "server/console/console_campaigns.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/console/console_server.h"
#include "server/console/console_upload.h"
#include "server/console/testing/campaign_client.h"
#include "server/store/display_queries.h"
#include "server/store/report_store.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

// The access token the console is started with. Signing in presents it, and one test also sends it
// as a bearer token to show that this is not enough for these pages.
const char kToken[] = "campaign-pages-test-token-0123456789abcdef";
// Kept small so the size limit can be crossed with a body of a few kilobytes.
const std::size_t kMaxBanner = 4096;
// A PNG's opening bytes followed by 100 filler bytes, 116 in all. The length 16 is spelled out
// because the literal holds zero bytes, at the first of which a plain C string would end. It
// suffices for the upload's type check; there is no picture to decode.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(100, 'p');

// The body of an item form for zone Z1, already percent-encoded: "+" is a space and "%3A" a colon.
// `state` is the digest of the zone's items that the form claims to have been drawn from. `more`
// goes last, which is where changes and withdrawals put their "&index=0".
std::string ItemForm(const std::string& csrf, const std::string& action, const std::string& state,
                     const std::string& more = std::string()) {
  return "csrf=" + csrf + "&zone=Z1&action=" + action + "&state=" + state +
         "&place=P_BEFORE&content=a.png&min_fraction=0.5&min_size_ratio=0&text3=&text4=&text7=" +
         "&start=2027-01-01+00%3A00&end=2027-12-31+23%3A59%3A59" + more;
}

class CampaignPagesTest : public ::testing::Test {
 protected:
  // All three stores open the same database file. The report store's handle is only checked, while
  // the queries and the campaign store are kept for the console.
  void SetUp() override {
    std::string error;
    const std::string db = folder_.File("reports.db");
    ASSERT_NE(ReportStore::Open(db, &error), nullptr) << error;
    queries_ = OpenDisplayQueries(db, std::chrono::seconds(5), &error);
    ASSERT_NE(queries_, nullptr) << error;
    store_ = CampaignStore::Open(db, &error);
    ASSERT_NE(store_, nullptr) << error;
  }

  // The console with a token and the store, or as `options` says.
  void Start(ConsoleOptions options) {
    // The console gets plain pointers to the queries and the metrics, so the fixture has to keep
    // both alive while it runs. The port is read back after the start, which is why the origin can
    // only be built here. A failed ASSERT leaves this helper but not the test that called it.
    console_.reset(new ConsoleServer(queries_.get(), &metrics_, nullptr, std::move(options)));
    std::string error;
    ASSERT_TRUE(console_->Start(&error)) << error;
    origin_ = "http://127.0.0.1:" + std::to_string(console_->port());
  }
  void Start() {
    ConsoleOptions options;
    options.token = kToken;
    options.campaigns = store_.get();
    options.max_banner_bytes = kMaxBanner;
    Start(options);
  }

  httplib::Client Http() const { return test::ConsoleClient(console_->port()); }

  // Signs in: the session's cookie header, and its id in `*session`.
  httplib::Headers SignIn(std::string* session = nullptr) {
    // The headers hold the cookie and also whatever the origin check needs, since tests post with
    // them unchanged and pass it. Each call is a new sign-in with a session of its own.
    std::string id;
    httplib::Headers headers = test::SignIn(console_->port(), kToken, &id);
    EXPECT_FALSE(headers.empty());
    if (session != nullptr) *session = id;
    return headers;
  }

  // The form token of a page drawn for `headers`.
  std::string CsrfOf(const httplib::Headers& headers, const std::string& path = "/campaigns") {
    // The token belongs to the session and not to the page: one read from the banners page is also
    // accepted by the item forms.
    return test::FormTokenOf(console_->port(), headers, path);
  }

  // Tests compare this number before and after a request to tell whether the store changed; a new
  // database starts at 0 and the removal of a banner adds 1.
  std::int64_t Version() { return test::StoreVersion(store_.get()); }
  std::vector<CampaignChange> History() { return test::StoreHistory(store_.get()); }
  StoredZones Zones() {
    StoredZones zones;
    std::string error;
    // On failure the test is marked failed and the map is returned as it stands, so callers need
    // no check of their own.
    EXPECT_TRUE(store_->Zones(&zones, &error));
    return zones;
  }

  // The order of these members matters. They are destroyed from last to first, so the console goes
  // before the store, metrics and queries it points to, and the folder goes after everything that
  // has a file open in it.
  QuibexTest::TestFolder folder_;
  std::unique_ptr<DisplayQueries> queries_;
  ConsoleMetrics metrics_{{}};
  std::unique_ptr<CampaignStore> store_;
  std::unique_ptr<ConsoleServer> console_;
  std::string origin_;
};

// Both halves of the condition are tried separately: first a store without a token, then a token
// without a store. In each case the answer is 404, as for a path that does not exist.
TEST_F(CampaignPagesTest, PagesAreAbsentWithoutATokenOrAStore) {
  ConsoleOptions loopback;
  loopback.campaigns = store_.get();
  loopback.max_banner_bytes = kMaxBanner;
  Start(loopback);
  for (const char* path : {"/campaigns", "/campaigns/banners", "/campaigns/log"}) {
    auto answer = Http().Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404) << path;
  }
  // The right Origin is sent so that the answer cannot come from the origin check.
  auto post = Http().Post("/campaigns/banners/remove", {{"Origin", origin_}}, "content=a.png",
                          test::kUrlencoded);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);
  console_->Stop();

  ConsoleOptions no_store;
  no_store.token = kToken;
  Start(no_store);
  // Signed in, because without a session a console with a token could answer with the redirect to
  // the login page instead.
  auto answer = Http().Get("/campaigns", SignIn());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
}

// A page request without a session is redirected to the login, while a POST gets a plain 401. The
// valid bearer token makes no difference to either.
TEST_F(CampaignPagesTest, OnlyASignInSessionReachesThemNotTheBearerToken) {
  Start();
  auto page = Http().Get("/campaigns");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  EXPECT_EQ(page->get_header_value("Location"), "/login");
  // The Origin is the console's own, which leaves the missing session as the reason for the
  // refusal.
  const httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + kToken},
                                   {"Origin", origin_}};
  auto with_bearer = Http().Get("/campaigns", bearer);
  ASSERT_TRUE(with_bearer);
  EXPECT_EQ(with_bearer->status, 303);
  auto post = Http().Post("/campaigns/items", bearer, "zone=Z1&action=add", test::kUrlencoded);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 401);
  const httplib::Headers session = SignIn();
  auto reports = Http().Get("/", session);
  ASSERT_TRUE(reports);
  EXPECT_NE(reports->body.find("<a href=\"/campaigns\">Campaigns</a>"), std::string::npos);
  auto signed_in = Http().Get("/campaigns", session);
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 200);
  // Under "no-referrer" a browser would post the forms with "Origin: null".
  EXPECT_EQ(signed_in->get_header_value("Referrer-Policy"), "same-origin");
  // Still the version of a new database: neither the refused POST nor the page views wrote
  // anything.
  EXPECT_EQ(Version(), 0);
}

TEST_F(CampaignPagesTest, AChangeNeedsTheSessionsFormTokenAndTheConsolesOrigin) {
  Start();
  std::string error;
  // Gives the removals below something to remove, so a request that slipped past the guard would
  // show up as a new version.
  ASSERT_EQ(store_->AddBanner("a.png", kPng, kMaxBanner, "setup", &error), CampaignResult::kDone);
  const std::int64_t before = Version();
  std::string session;
  const httplib::Headers mine = SignIn(&session);
  const std::string csrf = CsrfOf(mine);
  ASSERT_EQ(csrf.size(), 64u);
  // A second sign-in yields a second session, whose token is valid for that session but must not
  // work with the first one's cookie.
  const std::string others = CsrfOf(SignIn());
  ASSERT_NE(others, csrf);
  // The cookie alone, so that the cases below can choose the Origin or Referer themselves or leave
  // both out.
  const std::string cookie = mine.find("Cookie")->second;
  // The first three cases vary only the token and the next five only the origin, so each 403 has
  // one cause. The accepted case has to stay last, since it removes the banner and moves the
  // version on.
  const struct {
    const char* what;
    httplib::Headers headers;
    std::string csrf;
    int status;
  } cases[] = {
      {"no token", mine, "", 403},
      {"a wrong token", mine, std::string(64, '0'), 403},
      {"another session's token", mine, others, 403},
      {"missing Origin", {{"Cookie", cookie}}, csrf, 403},
      {"Origin null", {{"Cookie", cookie}, {"Origin", "null"}}, csrf, 403},
      {"wrong scheme",
       {{"Cookie", cookie}, {"Origin", "https://127.0.0.1:" + std::to_string(console_->port())}},
       csrf,
       403},
      {"another site", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, csrf, 403},
      {"a Referer of another site",
       {{"Cookie", cookie}, {"Referer", "http://evil.example/"}},
       csrf,
       403},
      // Passes the guard; the banner is in use by nobody, so it goes.
      {"the right origin", mine, csrf, 303},
  };
  for (const auto& c : cases) {
    auto answer = Http().Post("/campaigns/banners/remove", c.headers,
                              "csrf=" + c.csrf + "&content=a.png", test::kUrlencoded);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(Version(), before) << c.what;
    }
  }
  // One step for nine requests: only the last was carried out.
  EXPECT_EQ(Version(), before + 1);
  // The upload is guarded alike, before its body is read.
  auto upload = Http().Post("/campaigns/banners", {{"Cookie", cookie}},
                            test::UploadBody(csrf, "b.png", kPng), test::kUploadType);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 403);
  // Right origin but the other session's token, the counterpart of the upload above, which has the
  // right token and no origin.
  upload = Http().Post("/campaigns/banners", mine, test::UploadBody(others, "b.png", kPng),
                       test::kUploadType);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 403);
  EXPECT_EQ(Version(), before + 1);
}

// Takes one item through its whole life: upload its banner, add it, change it, refuse an outdated
// form, withdraw it. Every step depends on the state left by the one before, and the log is
// compared at the end.
TEST_F(CampaignPagesTest, UploadAndItemChangesAreLoggedWithTheSessionAndAddress) {
  Start();
  std::string session;
  const httplib::Headers mine = SignIn(&session);
  const std::string csrf = CsrfOf(mine, "/campaigns/banners");
  auto upload = Http().Post("/campaigns/banners", mine, test::UploadBody(csrf, "a.png", kPng),
                            test::kUploadType);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 303) << upload->body;
  EXPECT_EQ(upload->get_header_value("Location"), "/campaigns/banners");
  auto banners = Http().Get("/campaigns/banners", mine);
  ASSERT_TRUE(banners);
  EXPECT_NE(banners->body.find("<td>a.png</td>"), std::string::npos);

  // The zone has no items yet, so the form carries the digest of an empty list.
  auto add = Http().Post("/campaigns/items", mine, ItemForm(csrf, "add", ItemsDigest({})),
                         test::kUrlencoded);
  ASSERT_TRUE(add);
  EXPECT_EQ(add->status, 303) << add->body;
  EXPECT_EQ(add->get_header_value("Location"), "/campaigns#zone-Z1");
  StoredZones zones = Zones();
  ASSERT_EQ(zones["Z1"].size(), 1u);
  EXPECT_EQ(zones["Z1"][0].place, "P_BEFORE");
  EXPECT_EQ(zones["Z1"][0].min_fraction, "0.5");

  // Scheduled anew: the change form of item 0.
  auto change = Http().Post(
      "/campaigns/items", mine,
      ItemForm(csrf, "change", ItemsDigest(zones["Z1"]), "&index=0")
          .replace(
              ItemForm(csrf, "change", ItemsDigest(zones["Z1"]), "&index=0").find("2027-01-01"), 10,
              "2027-06-01"),
      test::kUrlencoded);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->status, 303) << change->body;
  // Read again because the change gave the zone a new digest, which the withdrawal below must
  // carry.
  zones = Zones();
  ASSERT_EQ(zones["Z1"].size(), 1u);
  EXPECT_EQ(zones["Z1"][0].start_ms, 1811808000000);  // 2027-06-01 00:00 UTC

  // A form drawn before that change is refused, not applied to unseen items.
  auto stale =
      Http().Post("/campaigns/items", mine, ItemForm(csrf, "withdraw", ItemsDigest({}), "&index=0"),
                  test::kUrlencoded);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 409);
  auto page = Http().Get("/campaigns", mine);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("id=\"zone-Z1\""), std::string::npos);
  EXPECT_NE(page->body.find("2027-06-01 00:00:00"), std::string::npos);

  auto withdraw = Http().Post("/campaigns/items", mine,
                              ItemForm(csrf, "withdraw", ItemsDigest(zones["Z1"]), "&index=0"),
                              test::kUrlencoded);
  ASSERT_TRUE(withdraw);
  EXPECT_EQ(withdraw->status, 303);
  // Withdrawing the last item removes the zone from the map too, rather than leaving it with an
  // empty list.
  EXPECT_TRUE(Zones().empty());

  const std::vector<CampaignChange> changes = History();
  // Upload, add, change and withdrawal make four; the refused form leaves no entry.
  ASSERT_EQ(changes.size(), 4u);
  const std::string who = CampaignActorOfSession(SessionTag(session), "127.0.0.1");
  for (const CampaignChange& c : changes) {
    EXPECT_EQ(c.who, who) << c.what;
    EXPECT_EQ(c.who.find(session), std::string::npos) << "the log holds the session's secret";
  }
  // The history is newest first, so the last element is the oldest change, the upload.
  EXPECT_EQ(changes.back().what, "banner added a.png");
  auto log = Http().Get("/campaigns/log", mine);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  EXPECT_NE(log->body.find(SessionTag(session)), std::string::npos);
  EXPECT_NE(log->body.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(log->body.find("zone set Z1"), std::string::npos);
}

// Every case in the table is posted with a valid session, origin and token, so the status tells
// what was wrong with the upload itself.
TEST_F(CampaignPagesTest, ARefusedUploadChangesNothing) {
  Start();
  const httplib::Headers mine = SignIn();
  const std::string csrf = CsrfOf(mine, "/campaigns/banners");
  // The size cases build on the 116 bytes of kPng. Adding 4096 - 116 + 1 = 3981 bytes gives a file
  // of 4097, one too many. The next file alone is 116 bytes longer than the banner limit and the
  // upload overhead together. Cutting the body at 200 bytes loses the closing boundary.
  const struct {
    const char* what;
    std::string body;
    std::string type;
    int status;
  } cases[] = {
      {"a text file", test::UploadBody(csrf, "a.png", "not an image at all"), test::kUploadType,
       415},
      {"an SVG", test::UploadBody(csrf, "a.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"),
       test::kUploadType, 415},
      {"one byte above the limit",
       test::UploadBody(csrf, "a.png", kPng + std::string(kMaxBanner - kPng.size() + 1, 'x')),
       test::kUploadType, 413},
      {"a body above the upload's bound",
       test::UploadBody(csrf, "a.png", kPng + std::string(kMaxBanner + kUploadOverheadBytes, 'x')),
       test::kUploadType, 413},
      {"a path as its name", test::UploadBody(csrf, "../a.png", kPng), test::kUploadType, 400},
      {"an empty file", test::UploadBody(csrf, "a.png", ""), test::kUploadType, 400},
      {"a truncated part", test::UploadBody(csrf, "a.png", kPng).substr(0, 200), test::kUploadType,
       400},
      {"no boundary", test::UploadBody(csrf, "a.png", kPng), "multipart/form-data", 400},
      {"urlencoded", "csrf=" + csrf + "&file=x", test::kUrlencoded, 415},
  };
  for (const auto& c : cases) {
    auto answer = Http().Post("/campaigns/banners", mine, c.body, c.type.c_str());
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what << ": " << answer->body;
  }
  EXPECT_EQ(Version(), 0);
  EXPECT_TRUE(History().empty());
  // Without a session a body longer than a form's is not read at all.
  auto unsigned_upload = Http().Post("/campaigns/banners", {{"Origin", origin_}},
                                     test::UploadBody(csrf, "a.png", kPng + std::string(8192, 'x')),
                                     test::kUploadType);
  ASSERT_TRUE(unsigned_upload);
  EXPECT_EQ(unsigned_upload->status, 413);
  EXPECT_EQ(Version(), 0);
}

TEST_F(CampaignPagesTest, TheChangeLogIsPagedNewestFirst) {
  Start();
  std::string error;
  // 55 changes, five more than a page holds, each banner with its own name and bytes.
  for (std::size_t i = 0; i < kChangesPerPage + 5; ++i) {
    ASSERT_EQ(store_->AddBanner("b" + std::to_string(i) + ".png", kPng + std::to_string(i),
                                kMaxBanner, "setup", &error),
              CampaignResult::kDone);
  }
  const httplib::Headers mine = SignIn();
  // Counts the table rows by their opening markup, stepping one character past each match to find
  // the next.
  const auto rows = [](const std::string& body) {
    std::size_t count = 0;
    for (std::size_t at = body.find("<tr><td class=\"n\">"); at != std::string::npos;
         at = body.find("<tr><td class=\"n\">", at + 1)) {
      ++count;
    }
    return count;
  };
  auto first = Http().Get("/campaigns/log", mine);
  ASSERT_TRUE(first);
  EXPECT_EQ(rows(first->body), kChangesPerPage);
  EXPECT_NE(first->body.find("banner added b54.png"), std::string::npos);
  // Change ids run from 1 to 55, so the first page shows 55 down to 6. Its link asks for those
  // before 6, which leaves 5 to 1, the banners b4 to b0.
  const std::string older = "/campaigns/log?before=" + std::to_string(5 + 1);
  EXPECT_NE(first->body.find("href=\"" + older + "\""), std::string::npos);
  auto second = Http().Get(older, mine);
  ASSERT_TRUE(second);
  EXPECT_EQ(rows(second->body), 5u);
  EXPECT_NE(second->body.find("banner added b0.png"), std::string::npos);
  // The last page offers no link to older changes.
  EXPECT_EQ(second->body.find("id=\"older\""), std::string::npos);
  auto bad = Http().Get("/campaigns/log?before=x", mine);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

}  // namespace
}  // namespace AdServer
