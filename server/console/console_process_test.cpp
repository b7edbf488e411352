// The console of the built quibex-server, started as a process: a scripted
// run of ad protocol requests over loopback, then the console's page, API
// and metrics read over HTTP as an operator's tools would.
#include "server/console/testing/console_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "platform/socket.h"
#include "server/testing/server_process.h"
#include "tests/support/raw_peer.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace AdServer {
namespace {

using nlohmann::json;

const char kHostilePlace[] = "<img src=x onerror=alert(1)>";
const char kQuotedContent[] = "\"Tom & Jerry's\" <b>&amp;</b>.gif";

// name{labels} -> value, from the Prometheus text format.
std::map<std::string, double> Metrics(const std::string& text) {
  std::map<std::string, double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    values[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return values;
}

class ConsoleProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_.Running()) {
      EXPECT_EQ(server_.Stop(), 0) << server_.Log();
    }
  }
  bool Start(const std::string& http, const std::vector<std::string>& extra = {}) {
    std::string error;
    if (!server_.Start(http, extra, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  bool Send(const std::string& request) { return server_.Send(request); }
  std::string Db() const { return server_.Db(); }

  httplib::Client Http() const {
    httplib::Client client("127.0.0.1", server_.http_port());
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(30));
    return client;
  }

  test::ConsoleProcess server_;
};

TEST_F(ConsoleProcessTest, AfterAScriptedRunTheApiSumsEqualTheReportsTableAndMetricsTheRequests) {
  ASSERT_TRUE(Start("127.0.0.1:0"));
  EXPECT_TRUE(Send(test::ZoneRequestBytes()));
  EXPECT_TRUE(Send(test::ZoneRequestBytes()));
  EXPECT_TRUE(Send(test::FileRequestBytes("a.gif")));
  EXPECT_TRUE(Send(test::FileRequestBytes("b.gif")));
  EXPECT_TRUE(Send(test::FileRequestBytes("missing.gif")));   // answered, empty
  EXPECT_FALSE(Send(test::FileRequestBytes("../zone.ini")));  // refused
  const std::string first =
      test::ReportBytes("1", {test::ReportEntry("P1", "a.gif", "1000", "0.5"),
                              test::ReportEntry(kHostilePlace, kQuotedContent, "2500", "0.75")});
  EXPECT_TRUE(Send(first));
  EXPECT_TRUE(
      Send(test::ReportBytes("2", {test::ReportEntry("P1", "a.gif", "3000", "0.25"),
                                   test::ReportEntry("P1", "a.gif", "not a number", "0.5")})));
  EXPECT_TRUE(Send(first));                        // a duplicate, acknowledged again
  EXPECT_FALSE(Send(test::ReportBytes("3", {})));  // no display report: refused
  EXPECT_FALSE(Send("not a message at all"));      // refused, kind unknown

  httplib::Client http = Http();
  auto summary = http.Get("/api/v1/summary?from=2000-01-01&to=2100-01-01");
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->status, 200) << summary->body;
  EXPECT_EQ(summary->get_header_value("Content-Type"), "application/json");
  const json body = json::parse(summary->body);

  std::string csv;
  ASSERT_EQ(test::RunToEnd(test::ConsoleProcess::Program(), {"reports", "--db", Db(), "--csv"},
                           test::ConsoleProcess::kPhrase, &csv),
            0);
  EXPECT_EQ(test::SummaryDifference(summary->body, csv), "");
  ASSERT_EQ(body["rows"].size(), 2u);
  // The texts as the clients wrote them.
  EXPECT_EQ(body["rows"][0]["place"], kHostilePlace);
  EXPECT_EQ(body["rows"][0]["content"], kQuotedContent);
  EXPECT_EQ(body["totals"]["count"], 3);
  EXPECT_EQ(body["totals"]["totalDisplayMs"], 6500);
  EXPECT_EQ(body["totals"]["leftOut"], 1);

  // Everything above was asked over connections that are closed by now.
  std::map<std::string, double> m;
  ASSERT_TRUE(QuibexTest::WaitUntil([&] {
    auto scrape = http.Get("/metrics");
    if (!scrape || scrape->status != 200) return false;
    m = Metrics(scrape->body);
    return m["quibex_open_connections"] == 0;
  })) << "open connections: "
      << m["quibex_open_connections"];
  EXPECT_EQ(m["quibex_requests_total{kind=\"zone\",outcome=\"answered\"}"], 2);
  EXPECT_EQ(m["quibex_requests_total{kind=\"file\",outcome=\"answered\"}"], 3);
  EXPECT_EQ(m["quibex_requests_total{kind=\"file\",outcome=\"refused\"}"], 1);
  EXPECT_EQ(m["quibex_requests_total{kind=\"report\",outcome=\"answered\"}"], 3);
  EXPECT_EQ(m["quibex_requests_total{kind=\"report\",outcome=\"refused\"}"], 1);
  EXPECT_EQ(m["quibex_requests_total{kind=\"other\",outcome=\"refused\"}"], 1);
  EXPECT_EQ(m["quibex_reports_total{result=\"stored\"}"], 2);
  EXPECT_EQ(m["quibex_reports_total{result=\"duplicate\"}"], 1);
  EXPECT_EQ(m["quibex_reports_total{result=\"refused\"}"], 1);
  EXPECT_EQ(m["quibex_banner_bytes_served_total"],
            std::string("GIF89a a's bytes").size() + std::string("GIF89a b").size());
  EXPECT_EQ(m["quibex_report_commit_seconds_count"], 3);
  EXPECT_EQ(m["quibex_log_lines_dropped_total"], 0);
  EXPECT_EQ(m["quibex_console_requests_total{code=\"200\",route=\"api\"}"], 1);

  // Every entry once, page by page by key, as an export goes.
  std::vector<std::string> walked;
  std::string after;
  double total = -1;
  for (int page = 0; page < 10; ++page) {
    auto entries = http.Get("/api/v1/entries?from=2000-01-01&to=2100-01-01&limit=1" +
                            (after.empty() ? std::string() : "&after=" + after));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->status, 200) << entries->body;
    const json got = json::parse(entries->body);
    total = got["total"];
    for (const json& e : got["entries"]) walked.push_back(e["content"]);
    if (got["nextAfter"].is_null()) break;
    after = got["nextAfter"];
  }
  EXPECT_EQ(static_cast<double>(walked.size()), total);
  EXPECT_GT(total, 1);
}

TEST_F(ConsoleProcessTest, BadParametersGet400AndOnlyGetAndHeadAreAnswered) {
  ASSERT_TRUE(Start("127.0.0.1:0"));
  EXPECT_TRUE(Send(
      test::ReportBytes("1", {test::ReportEntry(kHostilePlace, kQuotedContent, "2500", "0.75")})));
  httplib::Client http = Http();

  auto bad = http.Get("/api/v1/summary?from=yesterday");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(json::parse(bad->body)["error"],
            "parameter 'from' is not a UTC time such as 2026-12-23 or 2026-12-23T01:00:00Z");
  auto unknown = http.Get("/api/v1/entries?limit=5&pgae=2");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(json::parse(unknown->body)["error"], "unknown parameter 'pgae'");
  auto page = http.Get("/?bucket=week");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 400);
  EXPECT_NE(page->body.find("parameter &#39;bucket&#39; must be"), std::string::npos);

  for (const char* path : {"/", "/api/v1/summary", "/metrics"}) {
    auto post = http.Post(path, "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405) << path;
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD") << path;
    auto del = http.Delete(path);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 405) << path;
  }
  auto missing = http.Get("/etc/passwd");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto head = http.Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  auto home = http.Get("/");
  ASSERT_TRUE(home);
  ASSERT_EQ(home->status, 200);
  const std::string policy = home->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
  EXPECT_EQ(home->get_header_value("X-Content-Type-Options"), "nosniff");
  // The page's one script is the server's file; the client's texts are text.
  EXPECT_EQ(home->body.find("<script>"), std::string::npos);
  EXPECT_NE(home->body.find("<script src=\"/static/console.js\" defer></script>"),
            std::string::npos);
  EXPECT_EQ(home->body.find("<img"), std::string::npos);
  EXPECT_NE(home->body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(home->body.find("&quot;Tom &amp; Jerry&#39;s&quot; &lt;b&gt;&amp;amp;&lt;/b&gt;.gif"),
            std::string::npos);

  auto csv = http.Get("/api/v1/entries?format=csv&from=2000-01-01&to=2100-01-01&limit=1");
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->body.substr(0, csv->body.find('\n')),
            "received,place,content,display_ms,average_fraction,average_size_ratio,valid,"
            "report_time,application_id");
  EXPECT_NE(
      csv->body.find(",<img src=x onerror=alert(1)>,\"\"\"Tom & Jerry's\"\" <b>&amp;</b>.gif\","),
      std::string::npos)
      << csv->body;
  auto svg = http.Get("/charts/places.svg?from=2000-01-01&to=2100-01-01");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_NE(svg->body.find("<rect class=\"bar\""), std::string::npos);
}

TEST_F(ConsoleProcessTest, ANonLoopbackConsoleWantsItsTokenOnEveryRequest) {
  // Without a token file the server does not start at all.
  std::string out;
  std::vector<std::string> args = server_.Args("0.0.0.0:0");
  EXPECT_EQ(
      test::RunToEnd(test::ConsoleProcess::Program(), args, test::ConsoleProcess::kPhrase, &out),
      1);

  const std::string token = "console-test-token-5b1f";
  std::ofstream(server_.File("token"), std::ios::binary) << token << "\n";
  ASSERT_TRUE(Start("0.0.0.0:0", {"--http-token-file", server_.File("token")}));
  httplib::Client http = Http();
  for (const char* path : {"/", "/api/v1/summary", "/metrics", "/charts/time.svg"}) {
    auto refused = http.Get(path);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << path;
    EXPECT_EQ(refused->get_header_value("WWW-Authenticate"), "Bearer realm=\"quibex console\"");
    auto wrong = http.Get(path, {{"Authorization", "Bearer " + token + "x"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401) << path;
    auto right = http.Get(path, {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200) << path;
  }
  // The login form is there without the token; a browser signs in with it.
  auto form = http.Get("/login");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200);
  EXPECT_NE(form->body.find("<form id=\"login\" method=\"post\" action=\"/login\">"),
            std::string::npos);
  auto failed = http.Post("/login", "token=guess", "application/x-www-form-urlencoded");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 401);
  EXPECT_FALSE(failed->has_header("Set-Cookie"));
  auto signed_in = http.Post("/login", "token=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 303);
  EXPECT_EQ(signed_in->get_header_value("Location"), "/");
  const std::string cookie = signed_in->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "quibex_console=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  auto with_cookie = http.Get("/api/v1/summary", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(with_cookie);
  EXPECT_EQ(with_cookie->status, 200);
  // A login body above the bound is not read.
  auto large =
      http.Post("/login", "token=" + std::string(10000, 'x'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
}

TEST_F(ConsoleProcessTest, ARequestThatNeverCompletesIsClosedByTheReadTimeout) {
  ASSERT_TRUE(Start("127.0.0.1:0", {"--http-timeout", "1"}));
  QuibexTest::RawSocket s = QuibexTest::RawConnect(static_cast<std::uint16_t>(server_.http_port()));
  ASSERT_TRUE(s.valid());
  ASSERT_TRUE(s.Write("GET / HTTP/1.1\r\nHost: x\r\n"));
  // The server gives up on the rest of the headers and closes.
  std::string before;
  EXPECT_TRUE(s.SeesClose(&before));
  EXPECT_EQ(before.find("200 OK"), std::string::npos) << before;
}

}  // namespace
}  // namespace AdServer
