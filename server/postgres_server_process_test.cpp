// Server processes on one PostgreSQL server that this test program starts:
// two instances serving the zones of one store as it changes, two
// instances receiving the same reports, an instance killed with
// SIGKILL during report streams, the database stopped for a few seconds
// during a stream, and the "reports" table read from the database.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "platform/socket.h"
#include "server/store/campaign_store.h"
#include "server/store/testing/postgres_server.h"
#include "server/testing/server_process.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace AdServer {
namespace {

using QuibexTest::WaitUntil;
using test::Exchange;
using test::ServerProcess;

// Set in this process and handed to each server started, so that both ends use the same phrase.
const char kPhrase[] = "postgres process test phrase";
// The place and content here are the ones Report() names, and SetUp writes the banner file
// paid.gif that goes with them.
const char kZoneFile[] =
    "[banner]\n"
    "zone = DUNVIKCOMMON_MAINZONE\n"
    "place = DUNVIK_MAINZONE_PAIDGAME_BEFORE\n"
    "content = paid.gif\n"
    "start = 01.01.2009\n"
    "end = 31.12.2099\n";

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

// A report with client data of its own, as distinct plug-ins send them.
ADE::Message Report(const std::string& report_id) {
  ADE::Message m(ADE::kReportKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  m.reportId = report_id;
  m.sentTime = "2009.3.5 7:4:9";
  ADE::DisplayReport line;
  line.placeId = "DUNVIK_MAINZONE_PAIDGAME_BEFORE";
  line.contentName = "paid.gif";
  line.averageFraction = "0.75";
  line.averageSizeRatio = "0.5";
  // Varies with the length of the id: "stream0-report5" has 15 characters and gives "1015".
  line.displayTime = std::to_string(1000 + report_id.size());
  line.reportTime = "2009.3.5 7:4:9";
  line.applicationId = "DUNVIKCOMMON";
  m.AppendDisplayReport(line);
  const std::string client = "client data of " + report_id;
  m.SetBlob2(client.data(), static_cast<int>(client.size()));
  return m;
}

// True when `port` acknowledged the report: a reply of its kind and id.
bool Acknowledged(std::uint16_t port, const ADE::Message& report) {
  std::string reply;
  // Port 0 stands for "no server now" and fails without a connection; SetPort(0) relies on this.
  if (port == 0 || !Exchange(port, Bytes(report), &reply, 10000, 0)) return false;
  const ADE::Message m(reply.data(), static_cast<int>(reply.size()));
  // A reply alone is not enough: one of another kind, or for another report id, counts as a
  // refusal.
  return m.kind == ADE::kReportKind && m.reportId == report.reportId;
}

// Simulated plug-ins, each with its own reports: every one is sent, on a
// new connection, until it is acknowledged, to whichever port is current,
// as a plug-in keeps a report until the server acknowledges it.
class ReportStreams {
 public:
  ReportStreams(int streams, int reports_each) : streams_(streams), each_(reports_each) {}
  // A test that leaves early on a failed assertion still ends its threads here; destroying a
  // joinable std::thread would terminate the program.
  ~ReportStreams() { Join(); }

  // The port is set before the first thread exists, so no stream begins with the initial 0.
  void Start(std::uint16_t port) {
    port_ = port;
    for (int s = 0; s < streams_; ++s) threads_.emplace_back([this, s] { Run(s); });
  }
  // Ends the streams even when reports are left, so a test that needs all of them acknowledged
  // waits for Done() first. A second call finds no threads and does nothing.
  void Join() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  void SetPort(std::uint16_t port) { port_ = port; }
  // Holds back new sends and waits (bounded) for those under way.
  bool Hold() {
    // Raised before in_flight_ is read, while Run raises in_flight_ before it reads held_.
    // Whichever comes first, either the stream sees the hold and does not send, or this wait sees
    // the send and lasts until it is over.
    held_ = true;
    return WaitUntil([this] { return in_flight_ == 0; }, std::chrono::seconds(30));
  }
  void Release() { held_ = false; }

  int total() const { return streams_ * each_; }
  int acknowledged() const { return acknowledged_count_; }
  int refused() const { return refused_; }
  // A stream stopped by Join() counts as finished too, so this means "all acknowledged" only
  // before Join() is called.
  bool Done() const { return finished_ == streams_; }
  // Returns a copy made under the lock, as streams may still be adding ids.
  std::set<std::string> AcknowledgedIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return acknowledged_ids_;
  }

 private:
  void Run(int stream) {
    // One flag per report of this stream. The outer loop goes round again over those still
    // unacknowledged, so one refused report does not hold back the ones after it.
    std::vector<bool> done(static_cast<std::size_t>(each_), false);
    int left = each_;
    while (left > 0 && !stop_) {
      for (int k = 0; k < each_ && !stop_; ++k) {
        if (done[static_cast<std::size_t>(k)]) continue;
        while (held_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Counted before held_ is looked at again below; the other order would let Hold() return
        // with a send about to start.
        ++in_flight_;
        // Stream and number together make the id unique across threads, as in "stream2-report7"; a
        // resend builds the same id again.
        const ADE::Message report =
            Report("stream" + std::to_string(stream) + "-report" + std::to_string(k));
        // The hold may have begun since the wait above, so it is checked once more. A send skipped
        // here is counted as refused.
        const bool ok = !held_ && Acknowledged(port_, report);
        if (ok) {
          // The id is recorded before in_flight_ drops, so after a successful Hold() the set holds
          // every acknowledgement received. acknowledged_count_ is raised later and may lag behind
          // the set for a moment.
          std::lock_guard<std::mutex> lock(mutex_);
          acknowledged_ids_.insert(report.reportId);
        }
        --in_flight_;
        if (ok) {
          done[static_cast<std::size_t>(k)] = true;
          --left;
          ++acknowledged_count_;
        } else {
          // Counts attempts, not reports: a report that fails five times adds five. The pause
          // keeps streams from spinning while no server answers.
          ++refused_;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    }
    ++finished_;
  }

  const int streams_;
  const int each_;
  std::vector<std::thread> threads_;
  // Atomic because the test thread redirects the streams while they run; each attempt reads the
  // port anew.
  std::atomic<std::uint16_t> port_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::atomic<int> in_flight_{0};
  std::atomic<int> acknowledged_count_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> finished_{0};
  // Guards acknowledged_ids_; the counters are atomics and are read without it.
  std::mutex mutex_;
  std::set<std::string> acknowledged_ids_;
};

class PostgresServerProcessTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but still runs TearDown, which therefore allows
  // for a null postgres_.
  void SetUp() override {
    Transport::SetPassPhrase(kPhrase);
    ASSERT_TRUE(platform::SocketStartup());
    postgres_ = test::PostgresForTesting();
    ASSERT_NE(postgres_, nullptr) << test::PostgresStartErrorForTesting();
    uri_ = test::FreshPostgresDatabase();
    ASSERT_FALSE(uri_.empty());
    std::filesystem::create_directory(folder_.File("banners"));
    // 13 bytes, the size the test with the database away expects back for this file.
    std::ofstream(folder_.File("banners") + "/paid.gif", std::ios::binary) << "GIF89a banner";
    std::ofstream(folder_.File("zone.ini"), std::ios::binary) << kZoneFile;
  }
  void TearDown() override {
    std::string error;
    // A failed query means the test ended between Stop and Resume. The database is brought back so
    // that the failure does not spread to the tests that follow.
    if (postgres_ != nullptr && !postgres_->Sql("postgres", "SELECT 1", nullptr)) {
      EXPECT_TRUE(postgres_->Resume(&error)) << error;
    }
    platform::SocketCleanup();
    Transport::ClearPassPhrase();
  }

  // Port 0 lets the system choose a free port, to be read from server->port(). A fatal failure
  // returns from this helper only, and the calling test goes on. `db` may be a PostgreSQL URI or
  // the path of an SQLite file.
  void StartServer(ServerProcess* server, const std::string& name, const std::string& db) {
    std::string error;
    ASSERT_TRUE(server->Start(QUIBEX_SERVER_PATH,
                              {"--port", "0", "--zone", folder_.File("zone.ini"), "--banners",
                               folder_.File("banners"), "--db", db},
                              kPhrase, folder_.File(name + ".log"), &error))
        << error;
  }

  // The report ids in the database, and how many report rows hold them.
  std::set<std::string> StoredIds(int* rows = nullptr) {
    std::string out;
    EXPECT_TRUE(postgres_->Sql(test::DatabaseOf(uri_),
                               "SELECT convert_from(report_id, 'UTF8') FROM report_messages", &out))
        << out;
    // The set drops repeated ids while `count` does not: two rows with one id give a set of 1 and
    // a count of 2, which is how callers notice a report stored twice.
    std::set<std::string> ids;
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      ids.insert(line);
      ++count;
    }
    if (rows != nullptr) *rows = count;
    return ids;
  }
  void ExpectAllStoredOnce(const ReportStreams& streams) {
    int rows = 0;
    const std::set<std::string> stored = StoredIds(&rows);
    EXPECT_EQ(static_cast<int>(stored.size()), streams.total());
    EXPECT_EQ(rows, streams.total()) << "a report stored twice";
    std::string out;
    // Report() puts one display in each message, so the displays must number the same as the
    // reports: 480 for 8 streams of 60.
    ASSERT_TRUE(postgres_->Sql(test::DatabaseOf(uri_), "SELECT COUNT(*) FROM displays", &out));
    EXPECT_EQ(out, std::to_string(streams.total()) + "\n");
  }

  test::PostgresProcess* postgres_ = nullptr;
  std::string uri_;
  QuibexTest::TestFolder folder_;
};

// The place of the first item of the zone `port` serves, or empty.
std::string ServedPlace(std::uint16_t port) {
  ADE::Message zone(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  zone.zone = "DUNVIKCOMMON_MAINZONE";
  std::string reply;
  // A failed exchange and a zone without items both give "", so callers can poll this until the
  // place they want appears.
  if (!Exchange(port, Bytes(zone), &reply, 10000, 0)) return "";
  const ADE::Message m(reply.data(), static_cast<int>(reply.size()));
  return m.bannerItems.empty() ? "" : m.bannerItems[0].placeId;
}

TEST_F(PostgresServerProcessTest, AZoneChangedInTheStoreIsServedByEveryInstanceWithoutARestart) {
  std::string error;
  const std::unique_ptr<CampaignStore> campaigns = CampaignStore::Open(uri_, &error);
  ASSERT_NE(campaigns, nullptr) << error;
  const std::string who = CampaignActorOfUser("tester");
  StoredItem item;
  item.place = "BEFORE_THE_CHANGE";
  item.content = "paid.gif";
  // Milliseconds since 1970 in UTC. The end is 23:59:59 on the last day of 2099, so the item is
  // current whenever the test runs.
  item.start_ms = 1230768000000;  // 2009
  item.end_ms = 4102444799000;    // 2099
  ASSERT_EQ(campaigns->AddBanner("paid.gif", "GIF89a banner", 1 << 20, who, &error),
            CampaignResult::kDone)
      << error;
  // The zone is stored before the servers start, since without --zone they take their first zones
  // from the database.
  ASSERT_EQ(campaigns->SetZone("DUNVIKCOMMON_MAINZONE", {item}, who, &error), CampaignResult::kDone)
      << error;
  ServerProcess first, second;
  for (ServerProcess* server : {&first, &second}) {
    const std::string name = server == &first ? "first" : "second";
    // StartServer is not used because it passes --zone, which a server refuses while its database
    // holds zones.
    ASSERT_TRUE(server->Start(QUIBEX_SERVER_PATH, {"--port", "0", "--db", uri_, "--name", name},
                              kPhrase, folder_.File(name + ".log"), &error))
        << error;
    EXPECT_EQ(ServedPlace(server->port()), "BEFORE_THE_CHANGE") << server->Log();
  }
  item.place = "AFTER_THE_CHANGE";
  // Taken before the write, so the times printed include it. The second server's time also
  // includes the wait for the first.
  const auto changed = std::chrono::steady_clock::now();
  ASSERT_EQ(campaigns->SetZone("DUNVIKCOMMON_MAINZONE", {item}, who, &error), CampaignResult::kDone)
      << error;
  // Within seconds on both (the notice makes it at once); the bound is
  // generous, the time it took is only reported.
  for (ServerProcess* server : {&first, &second}) {
    EXPECT_TRUE(WaitUntil([&] { return ServedPlace(server->port()) == "AFTER_THE_CHANGE"; },
                          QuibexTest::kPatience))
        << server->Log();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - changed;
    std::printf("served by port %u %.3f s after the change\n", server->port(), took.count());
    // The log's writer may write the line a moment after the reload.
    EXPECT_TRUE(WaitUntil([&] {
      return server->Log().find("zones reloaded from the store: version ") != std::string::npos;
    })) << server->Log();
  }
}

TEST_F(PostgresServerProcessTest, AZoneFileServerStartsWhileTheDatabaseIsAwayAndServesTheFile) {
  std::string error;
  // Stopped before the server starts, so its attempt to open the campaign store fails and it falls
  // back to the zone file.
  ASSERT_TRUE(postgres_->Stop(&error)) << error;
  ServerProcess server;
  StartServer(&server, "away", uri_);
  EXPECT_EQ(ServedPlace(server.port()), "DUNVIK_MAINZONE_PAIDGAME_BEFORE") << server.Log();
  // Shows that the file was served by way of the fallback and not after a normal look into the
  // database.
  EXPECT_NE(server.Log().find("cannot tell whether the report database holds zones"),
            std::string::npos)
      << server.Log();
  ASSERT_TRUE(postgres_->Resume(&error)) << error;
  // Serve() returns 0 when a signal ends it, and 1 when accepting ended by itself.
  EXPECT_EQ(server.StopWith(SIGTERM), 0) << server.Log();
}

TEST_F(PostgresServerProcessTest, TwoInstancesReceivingTheSameReportsAtOnceStoreEachOnce) {
  ServerProcess first, second;
  StartServer(&first, "first", uri_);
  StartServer(&second, "second", uri_);
  constexpr int kReports = 80;
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> threads;
  // Each report goes to both instances at about the same moment, as a
  // resend through the balancer may while the first send is still open.
  for (const ServerProcess* server : {&first, &second}) {
    // Lane 0 sends the even numbers and lane 1 the odd ones, so each instance gets all 80 reports
    // once, over two threads.
    for (int lane = 0; lane < 2; ++lane) {
      // `server` and `lane` are captured by value, as the loops move on while the threads run.
      threads.emplace_back([&, server, lane] {
        for (int i = lane; i < kReports; i += 2) {
          if (Acknowledged(server->port(), Report("same-" + std::to_string(i)))) ++acknowledged;
        }
      });
    }
  }
  for (auto& t : threads) t.join();
  // Both instances must acknowledge a report, also the one that finds it already stored: 160
  // acknowledgements for 80 rows.
  EXPECT_EQ(acknowledged, 2 * kReports) << first.Log() << second.Log();
  int rows = 0;
  EXPECT_EQ(StoredIds(&rows).size(), static_cast<std::size_t>(kReports));
  EXPECT_EQ(rows, kReports);
}

TEST_F(PostgresServerProcessTest, KillingAnInstanceDuringReportStreamsLosesNoAcknowledgedReport) {
  ServerProcess server;
  StartServer(&server, "before", uri_);
  // 480 reports; the kill waits for 160 acknowledgements, which leaves most of the work still to
  // come.
  ReportStreams streams(8, 60);
  streams.Start(server.port());
  ASSERT_TRUE(WaitUntil([&] { return streams.acknowledged() >= streams.total() / 3; },
                        std::chrono::seconds(60)));
  // New attempts fail at once from here on, while sends already under way still go to the server
  // about to be killed.
  streams.SetPort(0);
  // 137, the shell's convention for a process ended by signal 9.
  EXPECT_EQ(server.StopWith(SIGKILL), 128 + SIGKILL);
  const int acknowledged_before = streams.acknowledged();
  // Makes sure that the kill came in the middle of the streams; with all reports acknowledged the
  // test would prove little.
  EXPECT_LT(acknowledged_before, streams.total());
  // Everything acknowledged so far is stored, whatever was under way.
  const std::set<std::string> stored = StoredIds();
  // The ids are read after the rows, so they may include a reply that arrived late. That is no
  // excuse for a missing row: the server was already dead when the rows were read.
  for (const std::string& id : streams.AcknowledgedIds()) EXPECT_EQ(stored.count(id), 1u) << id;

  ServerProcess restarted;
  StartServer(&restarted, "after", uri_);
  // The new process has a port of its own, so the streams must be told before they can go on.
  streams.SetPort(restarted.port());
  ASSERT_TRUE(WaitUntil([&] { return streams.Done(); }, std::chrono::seconds(90)))
      << streams.acknowledged() << " of " << streams.total() << restarted.Log();
  streams.Join();
  // A report may have been stored just before the kill without its reply getting through. Its
  // resend must be acknowledged and add no second row.
  ExpectAllStoredOnce(streams);
}

TEST_F(PostgresServerProcessTest, DatabaseAwayForSecondsAcknowledgesNothingUnstoredAndAllAfter) {
  ServerProcess server;
  StartServer(&server, "server", uri_);
  ReportStreams streams(4, 60);
  streams.Start(server.port());
  // 20 of 240 acknowledged: the streams are running and have plenty left to send during the
  // outage.
  ASSERT_TRUE(WaitUntil([&] { return streams.acknowledged() >= 20; }, std::chrono::seconds(60)));
  std::string error;
  ASSERT_TRUE(postgres_->Stop(&error)) << error;
  // Read once the database is down, so a rise above it comes from attempts refused during the
  // outage.
  const int refused_before = streams.refused();

  // Away for about three seconds: zones and files are still served.
  const auto away_until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  ADE::Message zone(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  zone.zone = "DUNVIKCOMMON_MAINZONE";
  ADE::Message file(ADE::kFileKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  file.contentName = "paid.gif";
  std::string reply;
  ASSERT_TRUE(Exchange(server.port(), Bytes(zone), &reply, 10000, 0));
  EXPECT_EQ(ADE::Message(reply.data(), static_cast<int>(reply.size())).bannerItems.size(), 1u);
  ASSERT_TRUE(Exchange(server.port(), Bytes(file), &reply, 10000, 0));
  EXPECT_EQ(ADE::Message(reply.data(), static_cast<int>(reply.size())).blob1.size(), 13u);
  // Sleeps for what is left of the three seconds after the two exchanges, giving the streams time
  // to be refused.
  std::this_thread::sleep_until(away_until);
  EXPECT_GT(streams.refused(), refused_before) << "no report was refused while it was away";

  // Before anything can be resent, every acknowledgement so far must name
  // a stored report.
  ASSERT_TRUE(streams.Hold());
  // The rows can be read only with the database running, and the hold keeps resends from storing a
  // wrongly acknowledged report before the check.
  ASSERT_TRUE(postgres_->Resume(&error)) << error;
  const std::set<std::string> stored = StoredIds();
  const std::set<std::string> acknowledged = streams.AcknowledgedIds();
  for (const std::string& id : acknowledged) EXPECT_EQ(stored.count(id), 1u) << id;
  streams.Release();

  ASSERT_TRUE(WaitUntil([&] { return streams.Done(); }, std::chrono::seconds(90)))
      << streams.acknowledged() << " of " << streams.total() << server.Log();
  streams.Join();
  ExpectAllStoredOnce(streams);
}

TEST_F(PostgresServerProcessTest, ReportsCommandPrintsTheSameTableAsForSqlite) {
  ServerProcess on_postgres, on_sqlite;
  StartServer(&on_postgres, "postgres", uri_);
  // A file path instead of a URI makes this server keep its reports in SQLite.
  StartServer(&on_sqlite, "sqlite", folder_.File("reports.db"));
  for (int i = 0; i < 5; ++i) {
    ADE::Message report = Report("table-" + std::to_string(i));
    // Reports 0, 2 and 4 go to PLACE_B, 1 and 3 to PLACE_A, so each row sums up several reports
    // and the places do not arrive in alphabetical order.
    report.reports[0].placeId = i % 2 == 0 ? "PLACE_B" : "PLACE_A";
    // std::to_string writes six decimals, so report 3 carries "0.300000".
    report.reports[0].averageFraction = std::to_string(0.1 * i);
    ASSERT_TRUE(Acknowledged(on_postgres.port(), report));
    ASSERT_TRUE(Acknowledged(on_sqlite.port(), report));
  }
  for (const char* format : {"", "--csv"}) {
    std::vector<std::string> postgres_args = {"reports", "--db", uri_};
    std::vector<std::string> sqlite_args = {"reports", "--db", folder_.File("reports.db")};
    // The empty format stands for the plain table; it is left out, as an empty string would be
    // passed on as an argument of its own.
    if (*format != '\0') {
      postgres_args.emplace_back(format);
      sqlite_args.emplace_back(format);
    }
    std::string from_postgres, from_sqlite;
    EXPECT_EQ(test::RunToEnd(QUIBEX_SERVER_PATH, postgres_args, kPhrase, &from_postgres), 0);
    // Both servers are still running, so the command reads each database while a server has it
    // open.
    EXPECT_EQ(test::RunToEnd(QUIBEX_SERVER_PATH, sqlite_args, kPhrase, &from_sqlite), 0);
    EXPECT_EQ(from_postgres, from_sqlite);
    // Two empty outputs would also be equal; this makes sure that there were rows to compare.
    EXPECT_NE(from_postgres.find("PLACE_A"), std::string::npos) << from_postgres;
  }
}

}  // namespace
}  // namespace AdServer
