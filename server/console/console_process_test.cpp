// The console of the built quibex-server, started as a process: a scripted
// run of ad protocol requests over loopback, then the console's page, API
// and metrics read over HTTP as an operator's tools would.
#include "server/console/testing/console_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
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
namespace fs = std::filesystem;

const char kHostilePlace[] = "<img src=x onerror=alert(1)>";
// Holds quotes, an ampersand, tags and an already written "&amp;", so that an output which escapes
// too little or unescapes something shows up as a different text.
const char kQuotedContent[] = "\"Tom & Jerry's\" <b>&amp;</b>.gif";

// name{labels} -> value, from the Prometheus text format.
std::map<std::string, double> Metrics(const std::string& text) {
  std::map<std::string, double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Splits at the last space, because label values may themselves contain spaces while the
    // number after them does not.
    const std::size_t space = line.rfind(' ');
    values[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return values;
}

// Reads what the console answers to `request` sent raw from `source` (host
// byte order; 0: the system's choice), up to its close.
std::string RawAnswerFrom(std::uint32_t source, int port, const std::string& request) {
  QuibexTest::RawSocket s = QuibexTest::RawConnectFrom(source, static_cast<std::uint16_t>(port));
  std::string answer;
  if (!s.valid() || !s.Write(request)) return answer;
  s.SeesClose(&answer);
  return answer;
}

std::string RawAnswer(int port, const std::string& request) {
  return RawAnswerFrom(0, port, request);
}

// Each test gets its own server process object; the test starts it with the options it needs, and
// TearDown checks that it ends cleanly.
class ConsoleProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that never got its server running has nothing to stop. Otherwise the exit status must
    // be 0, and the server's log is printed if it is not.
    if (server_.Running()) {
      EXPECT_EQ(server_.Stop(), 0) << server_.Log();
    }
  }
  // Returns a bool rather than asserting, so that the test itself can stop with ASSERT_TRUE; the
  // reason for the failure is already recorded here.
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

  // Call it only after Start: the tests ask for port 0, so the real port is known only once the
  // server listens.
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

// Covers the HTTP side: error texts in JSON and in HTML, the refused methods, the security
// headers, and how client texts are written in the page and in the CSV.
TEST_F(ConsoleProcessTest, BadParametersGet400AndOnlyGetAndHeadAreAnswered) {
  ASSERT_TRUE(Start("127.0.0.1:0"));
  // One stored entry with awkward texts, so that the page and the CSV further down have something
  // to escape.
  EXPECT_TRUE(Send(
      test::ReportBytes("1", {test::ReportEntry(kHostilePlace, kQuotedContent, "2500", "0.75")})));
  httplib::Client http = Http();

  auto bad = http.Get("/api/v1/summary?from=yesterday");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(json::parse(bad->body)["error"],
            "parameter 'from' is not a UTC time such as 2026-12-23 or 2026-12-23T01:00:00Z");
  // `limit` is valid for this endpoint, so the error must name the misspelled parameter and not
  // the first one.
  auto unknown = http.Get("/api/v1/entries?limit=5&pgae=2");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(json::parse(unknown->body)["error"], "unknown parameter 'pgae'");
  auto page = http.Get("/?bucket=week");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 400);
  // The page reports its errors as HTML, so the apostrophes around the name arrive as &#39;,
  // unlike in the JSON errors above.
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
  // An unknown path gets 404, not the 405 of a known path with the wrong method.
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
  // Allowing inline script in the policy would undo the escaping's second line of defence, so its
  // absence is checked as well.
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
  EXPECT_EQ(home->get_header_value("X-Content-Type-Options"), "nosniff");
  // The page's one script is the server's file; the client's texts are text.
  EXPECT_EQ(home->body.find("<script>"), std::string::npos);
  EXPECT_NE(home->body.find("<script src=\"/static/console.js\" defer></script>"),
            std::string::npos);
  EXPECT_EQ(home->body.find("<img"), std::string::npos);
  EXPECT_NE(home->body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The text's own "&amp;" must come out as "&amp;amp;", so that a browser shows the characters
  // the client sent.
  EXPECT_NE(home->body.find("&quot;Tom &amp; Jerry&#39;s&quot; &lt;b&gt;&amp;amp;&lt;/b&gt;.gif"),
            std::string::npos);

  auto csv = http.Get("/api/v1/entries?format=csv&from=2000-01-01&to=2100-01-01&limit=1");
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->body.substr(0, csv->body.find('\n')),
            "received,place,content,display_ms,average_fraction,average_size_ratio,valid,"
            "report_time,application_id");
  // CSV has its own quoting: the content holds quotes, so it is enclosed and its quotes are
  // doubled, while the place needs none. HTML escapes must not appear here.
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

  const std::string token = "console-test-token-5b1f-0123456789abcdef";
  std::ofstream(server_.File("token"), std::ios::binary) << token << "\n";
  fs::permissions(server_.File("token"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(Start("0.0.0.0:0", {"--http-token-file", server_.File("token")}));
  httplib::Client http = Http();
  for (const char* path : {"/", "/api/v1/summary", "/metrics", "/charts/time.svg"}) {
    auto refused = http.Get(path);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << path;
    EXPECT_EQ(refused->get_header_value("WWW-Authenticate"), "Bearer realm=\"quibex console\"");
    auto right = http.Get(path, {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200) << path;
    if (std::string(path) == "/") {
      EXPECT_NE(right->body.find("<form id=\"logout\" method=\"post\" action=\"/logout\">"),
                std::string::npos);
    }
  }
  // The login form is there without the token; a browser signs in with it.
  auto form = http.Get("/login");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200);
  EXPECT_NE(form->body.find("<form id=\"login\" method=\"post\" action=\"/login\">"),
            std::string::npos);
  const std::string origin = "http://127.0.0.1:" + std::to_string(server_.http_port());
  const httplib::Headers same_origin = {{"Origin", origin}};
  auto failed =
      http.Post("/login", same_origin, "token=guess", "application/x-www-form-urlencoded");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 401);
  EXPECT_FALSE(failed->has_header("Set-Cookie"));
  // The failure costs 127.0.0.1 a delay: its next token is refused unchecked.
  auto too_soon =
      http.Post("/login", same_origin, "token=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(too_soon);
  EXPECT_EQ(too_soon->status, 429);
  EXPECT_FALSE(too_soon->get_header_value("Retry-After").empty());
  ASSERT_TRUE(QuibexTest::WaitUntil([&] {
    auto again = http.Get("/api/v1/summary", {{"Authorization", "Bearer " + token}});
    return again && again->status == 200;
  }));
  auto signed_in =
      http.Post("/login", same_origin, "token=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 303);
  EXPECT_EQ(signed_in->get_header_value("Location"), "/");
  // The cookie is a session of its own, not the token.
  const std::string cookie = signed_in->get_header_value("Set-Cookie");
  EXPECT_TRUE(std::regex_match(cookie, std::regex("quibex_console=[0-9a-f]{64}; Path=/; HttpOnly; "
                                                  "SameSite=Strict; Max-Age=43200")))
      << cookie;
  EXPECT_EQ(cookie.find(token), std::string::npos) << cookie;
  const httplib::Headers with_session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  auto with_cookie = http.Get("/api/v1/summary", with_session);
  ASSERT_TRUE(with_cookie);
  EXPECT_EQ(with_cookie->status, 200);
  auto token_as_cookie = http.Get("/api/v1/summary", {{"Cookie", "quibex_console=" + token}});
  ASSERT_TRUE(token_as_cookie);
  EXPECT_EQ(token_as_cookie->status, 401);
  // Another site's form can neither sign out nor sign in.
  httplib::Headers foreign = with_session;
  foreign.emplace("Origin", "http://evil.example");
  auto cross_logout = http.Post("/logout", foreign, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(cross_logout);
  EXPECT_EQ(cross_logout->status, 403);
  auto no_origin = http.Post("/login", "token=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(no_origin);
  EXPECT_EQ(no_origin->status, 403);
  httplib::Headers logout_headers = with_session;
  logout_headers.emplace("Origin", origin);
  auto logout = http.Post("/logout", logout_headers, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 303);
  EXPECT_NE(logout->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  auto after_logout = http.Get("/api/v1/summary", with_session);
  ASSERT_TRUE(after_logout);
  EXPECT_EQ(after_logout->status, 401);
  // A login body above the bound is not read.
  auto large = http.Post("/login", same_origin, "token=" + std::string(10000, 'x'),
                         "application/x-www-form-urlencoded");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
}

// The fault: about 1,490 guesses a second from one client, without delay.
// A guesser on 127.0.0.2 gets its delay, while the operator on 127.0.0.1,
// with the right token, is answered at once.
TEST_F(ConsoleProcessTest, WrongTokensDelayOnlyTheirAddressAndAreLogged) {
  const std::string token(40, 'k');
  std::ofstream(server_.File("token"), std::ios::binary) << token << "\n";
  fs::permissions(server_.File("token"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(Start("0.0.0.0:0", {"--http-token-file", server_.File("token")}));
  const auto guess = [this](const std::string& bearer) {
    return RawAnswerFrom(
        0x7F000002, server_.http_port(),
        "GET /api/v1/summary HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bearer +
            "\r\n\r\n");
  };
  EXPECT_EQ(guess("wrong").compare(0, 12, "HTTP/1.1 401"), 0);
  int refused_unchecked = 0;
  for (int i = 0; i < 20; ++i) {
    if (guess(token).compare(0, 12, "HTTP/1.1 429") == 0) ++refused_unchecked;
  }
  // Even the right token is not checked from there until the delay is over.
  EXPECT_GT(refused_unchecked, 0);
  auto operator_request = Http().Get("/api/v1/summary", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(operator_request);
  EXPECT_EQ(operator_request->status, 200);
  // Log lines are written by a thread of their own.
  const char kDelayed[] = "console 127.0.0.2: a wrong token; its next token is checked in 1 s";
  EXPECT_TRUE(QuibexTest::WaitUntil([this, &kDelayed] {
    return server_.Log().find(kDelayed) != std::string::npos;
  })) << server_.Log();
  // A token file that others may read, or a short token, is refused at start.
  fs::permissions(server_.File("token"), fs::perms::others_read, fs::perm_options::add);
  std::vector<std::string> args = server_.Args("0.0.0.0:0");
  args.push_back("--http-token-file");
  args.push_back(server_.File("token"));
  std::string out, err;
  EXPECT_EQ(test::RunToEnd(test::ConsoleProcess::Program(), args, test::ConsoleProcess::kPhrase,
                           &out, &err),
            1);
  EXPECT_NE(err.find("by others"), std::string::npos) << err;
}

// The fault: the console answered any Host header, so a web page that the
// operator visits could read it through a name rebound to 127.0.0.1.
TEST_F(ConsoleProcessTest, AForeignOrMissingHostIsRefusedAndTheHealthPathNeedsNeither) {
  ASSERT_TRUE(Start("127.0.0.1:0"));
  httplib::Client http = Http();
  auto rebound = http.Get("/api/v1/summary", {{"Host", "evil.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 421);
  EXPECT_EQ(rebound->body.find("rows"), std::string::npos) << rebound->body;
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto own = http.Get("/api/v1/summary", {{"Host", host}});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200) << host;
  }
  const std::string no_host =
      RawAnswer(server_.http_port(), "GET /api/v1/summary HTTP/1.0\r\n\r\n");
  EXPECT_EQ(no_host.compare(0, 12, "HTTP/1.1 400"), 0) << no_host;
  const std::string health = RawAnswer(server_.http_port(), "GET /healthz HTTP/1.0\r\n\r\n");
  EXPECT_EQ(health.compare(0, 12, "HTTP/1.1 200"), 0) << health;
  EXPECT_EQ(health.substr(health.size() - 3), "ok\n") << health;
}

// With a token and every address, the health path still needs no token, and
// the server says at its start which Host it answers.
TEST_F(ConsoleProcessTest, OnEveryAddressTheHealthPathNeedsNoTokenAndOnlyIpHostsAreAnswered) {
  std::ofstream(server_.File("token"), std::ios::binary) << std::string(40, 't') << "\n";
  fs::permissions(server_.File("token"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(Start("0.0.0.0:0", {"--http-token-file", server_.File("token")}));
  httplib::Client http = Http();
  auto health = http.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto named = http.Get("/api/v1/summary", {{"Host", "console.example"},
                                            {"Authorization", "Bearer " + std::string(40, 't')}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 421);
  EXPECT_NE(server_.Log().find("only requests whose Host is an IP address"), std::string::npos)
      << server_.Log();
}

// Attackers bind 127.0.0.2 to 127.0.0.11, the operator 127.0.0.1: the
// limits per address fall on the attackers only.
constexpr std::uint32_t kAttacker = 0x7F000002;

// A connection from `source` whose sends give up after 5 s, so that a
// server that stops reading fails the attacker's write instead of hanging it.
QuibexTest::RawSocket AttackerConnect(std::uint32_t source, int port) {
  QuibexTest::RawSocket s = QuibexTest::RawConnectFrom(source, static_cast<std::uint16_t>(port));
  if (s.valid()) {
    const timeval limit{5, 0};
    setsockopt(static_cast<int>(s.get()), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  return s;
}

bool OperatorAnswered(httplib::Client& http, long long* milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  auto answer = http.Get("/api/v1/summary");
  *milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  return answer && answer->status == 200;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The fault: the HTTP library took unlimited header lines before any check,
// so four clients sending 500 MB of 8 KB header lines each took the whole
// server to 3.0 GB. Each attacker here sends 64 MiB of header lines, on as
// many connections as it takes.
TEST_F(ConsoleProcessTest, HeaderFloodsAreCutOffAndTheOperatorIsAnswered) {
  ASSERT_TRUE(Start("127.0.0.1:0"));
  std::atomic<bool> flooding{true};
  std::vector<std::thread> attackers;
  for (std::uint32_t a = 0; a < 4; ++a) {
    attackers.emplace_back([this, a, &flooding] {
      const std::string line = "X-Flood: " + std::string(8000, 'f') + "\r\n";
      std::size_t sent = 0;
      while (flooding && sent < (64u << 20)) {
        QuibexTest::RawSocket s = AttackerConnect(kAttacker + a, server_.http_port());
        if (!s.valid() || !s.Write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        while (flooding && sent < (64u << 20) && s.Write(line)) sent += line.size();
      }
    });
  }
  httplib::Client http = Http();
  for (int i = 0; i < 5; ++i) {
    long long ms = 0;
    EXPECT_TRUE(OperatorAnswered(http, &ms)) << i;
  }
  for (std::thread& t : attackers) t.join();
  flooding = false;
  EXPECT_TRUE(server_.Running());
  if (!kSanitized) {
    // Growth is the failure; the server itself needs a few tens of MiB.
    EXPECT_LT(server_.PeakResidentKiB(), 128 * 1024);
  }
  // A header block of more lines than allowed is refused, however short.
  std::string many = "GET /api/v1/summary HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  const std::string refused = RawAnswerFrom(kAttacker, server_.http_port(), many + "\r\n");
  EXPECT_EQ(refused.compare(0, 12, "HTTP/1.1 431"), 0) << refused.substr(0, 200);
}

// The fault: four clients sending one header line every 3 s held the
// console's four workers, so the operator's requests timed out; ten silent
// connections made each take 9.7 s.
TEST_F(ConsoleProcessTest, SlowAndSilentClientsDoNotHoldUpTheOperator) {
  ASSERT_TRUE(Start("127.0.0.1:0"));
  std::vector<QuibexTest::RawSocket> slow;
  for (std::uint32_t a = 0; a < 10; ++a) {
    slow.push_back(AttackerConnect(kAttacker + a, server_.http_port()));
    ASSERT_TRUE(slow.back().valid());
    ASSERT_TRUE(slow.back().Write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    slow.push_back(AttackerConnect(kAttacker + a, server_.http_port()));  // silent
  }
  httplib::Client http = Http();
  for (int round = 0; round < 3; ++round) {
    long long ms = 0;
    EXPECT_TRUE(OperatorAnswered(http, &ms)) << round;
    // Before the slow clients' next line is due (not asserted under the
    // sanitizers, whose slowness is not the console's).
    if (!kSanitized) {
      EXPECT_LT(ms, 3000) << round;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (std::size_t i = 0; i < slow.size(); i += 2) {
      slow[i].Write("X-Slow: " + std::to_string(round) + "\r\n");
    }
  }
  EXPECT_TRUE(server_.Running());
}

// The fault: a second request sent on a connection before the first answer
// was never answered.
TEST_F(ConsoleProcessTest, PipelinedRequestsAreAnsweredInOrder) {
  ASSERT_TRUE(Start("127.0.0.1:0"));
  const std::string answers =
      RawAnswer(server_.http_port(),
                "GET /api/v1/summary HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::size_t first = answers.find("HTTP/1.1 200");
  const std::size_t second = answers.find("HTTP/1.1 200", first + 1);
  const std::size_t third = answers.find("HTTP/1.1 200", second + 1);
  ASSERT_NE(third, std::string::npos) << answers;
  EXPECT_NE(answers.substr(first, second - first).find("\"rows\""), std::string::npos);
  EXPECT_NE(answers.substr(second, third - second).find("ok\n"), std::string::npos);
  EXPECT_NE(answers.substr(third).find("# TYPE"), std::string::npos);
}

TEST_F(ConsoleProcessTest, ARequestThatNeverCompletesIsClosedByTheReadTimeout) {
  ASSERT_TRUE(Start("127.0.0.1:0", {"--http-timeout", "1"}));
  // A raw socket is needed because an HTTP client library would send the request in full.
  QuibexTest::RawSocket s = QuibexTest::RawConnect(static_cast<std::uint16_t>(server_.http_port()));
  ASSERT_TRUE(s.valid());
  // The blank line that ends the headers is left out, so the server keeps waiting until its
  // timeout of one second.
  ASSERT_TRUE(s.Write("GET / HTTP/1.1\r\nHost: x\r\n"));
  // The server gives up on the rest of the headers and closes.
  std::string before;
  EXPECT_TRUE(s.SeesClose(&before));
  // Bytes sent before the close are allowed, but not a successful answer to the unfinished
  // request.
  EXPECT_EQ(before.find("200 OK"), std::string::npos) << before;
}

}  // namespace
}  // namespace AdServer
