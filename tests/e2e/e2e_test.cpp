// End-to-end tests: the built reference ad server, the sample host with the
// host module and the plug-in, and the storage inspector, each its own
// process, talking over loopback and through a real storage folder.
//
// The host runs natively, or, when QUIBEX_E2E_WINE names a Wine loader, as
// the Windows build (quibex-host.exe, wrapper.dll, quibex.dll) under Wine
// against the same native server:
//   QUIBEX_E2E_HOST            the host program (default: this build's)
//   QUIBEX_E2E_WINE            the Wine loader; unset: native
//   QUIBEX_E2E_WINEPREFIX      the Wine prefix
//   QUIBEX_E2E_WIN32           "1" for a 32-bit prefix
//   QUIBEX_E2E_WINDOWS_STORE   the Windows inspector, to compare its view of
//                              a folder with the Linux one
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ade/message.h"
#include "ade/message_file.h"
#include "ade/testing/new_report.h"
#include "cipher/passphrase_cipher.h"
#include "server/testing/server_process.h"
#include "tests/e2e/host_process.h"
#include "tests/support/test_folder.h"
#include "tools/sample_host/sample_zone.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): before any thread
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The storage folder's files that stay once nothing is pending: the file
// and zone caches, the report list and its lock file.
bool IsCacheOrReportList(const std::string& name) {
  return name.rfind("gf_", 0) == 0 || name.rfind("ez_", 0) == 0 || name == "ri_REPORTS" ||
         name == "ri_LOCK";
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A report message as the server recorded it.
struct RecordedReport {
  std::string reportId;
  std::string sentTime;
};

// What the server's database holds, read directly.
class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, 5000);  // a running server may be committing
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  bool ok() const { return db_ != nullptr; }

  std::vector<RecordedReport> Reports() {
    std::vector<RecordedReport> out;
    Query("SELECT report_id, sent_time FROM report_messages ORDER BY report_id",
          [&](sqlite3_stmt* s) {
            out.push_back({Text(s, 0), Text(s, 1)});
          });
    return out;
  }
  // Place id to the display times of its rows.
  std::map<std::string, std::vector<long long>> Displays() {
    std::map<std::string, std::vector<long long>> out;
    Query("SELECT place_id, display_ms FROM displays ORDER BY place_id",
          [&](sqlite3_stmt* s) { out[Text(s, 0)].push_back(sqlite3_column_int64(s, 1)); });
    return out;
  }

 private:
  template <typename F>
  void Query(const char* sql, F row) {
    sqlite3_stmt* statement = nullptr;
    if (db_ == nullptr || sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "query failed: " << sql;
      return;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
    sqlite3_finalize(statement);
  }
  static std::string Text(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }

  sqlite3* db_ = nullptr;
};

// What one run of the host printed.
struct HostRunReport {
  std::map<std::string, double> shownSeconds;  // place id to its showings' total length
  int showings = 0;
  int banners = 0;
  double firstBannerSeconds = -1;
  double uninitSeconds = -1;
};

HostRunReport ReadHostOutput(const std::string& output) {
  HostRunReport report;
  static const std::regex showing("showing (before|after) the game: ([A-Z_]+),");
  static const std::regex ended("showing ended after ([0-9.]+) s");
  static const std::regex banner(R"(^ *[0-9.]+  banner   )");
  static const std::regex first("first banner ([0-9.]+) s after InitQuibex");
  static const std::regex uninit("UninitQuibex blocked the host ([0-9.]+) s");
  std::string place;
  for (const std::string& line : Lines(output)) {
    std::smatch m;
    if (std::regex_search(line, m, showing)) place = m[2];
    if (std::regex_search(line, m, ended)) {
      report.shownSeconds[place] += std::stod(m[1]);
      ++report.showings;
    }
    if (std::regex_search(line, banner)) ++report.banners;
    if (std::regex_search(line, m, first)) report.firstBannerSeconds = std::stod(m[1]);
    if (std::regex_search(line, m, uninit)) report.uninitSeconds = std::stod(m[1]);
  }
  return report;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_.wine = Env("QUIBEX_E2E_WINE");
    launcher_.wineprefix = Env("QUIBEX_E2E_WINEPREFIX");
    launcher_.win32 = Env("QUIBEX_E2E_WIN32") == "1";
    host_ = Env("QUIBEX_E2E_HOST", QUIBEX_E2E_HOST);
    windows_store_ = Env("QUIBEX_E2E_WINDOWS_STORE");
    ASSERT_TRUE(fs::exists(host_)) << host_;
    pass_phrase_ = "e2e phrase " + std::to_string(std::random_device()());
    Transport::SetPassPhrase(pass_phrase_);  // for reading the stored reports
    std::string error;
    ASSERT_TRUE(SampleHost::WriteSampleZone(folder_.File("zone"), &error)) << error;
    fs::create_directories(folder_.File("ini"));
    fs::create_directories(Data());
    WriteIni("bannertime=2\r\n");
    ASSERT_TRUE(StartServer());
  }

  std::string Data() const { return folder_.File(data_name_); }
  std::string Db() const { return folder_.File("reports.db"); }

  void WriteIni(const std::string& body) {
    WriteText(folder_.File("ini") + "/quibex.ini", "; end-to-end test\r\n[quibex]\r\n" + body);
  }

  bool StartServer() {
    server_.reset(new AdServer::test::ServerProcess());
    std::string error;
    const bool started = server_->Start(
        QUIBEX_E2E_SERVER,
        {"--port", "0", "--zone", folder_.File("zone") + "/sample.zone", "--banners",
         folder_.File("zone") + "/banners", "--db", Db()},
        pass_phrase_, folder_.File("server" + std::to_string(++servers_) + ".log"), &error);
    EXPECT_TRUE(started) << error;
    if (started) port_ = server_->port();
    return started;
  }
  void StopServer() { EXPECT_EQ(server_->StopWith(SIGTERM), 0) << server_->Log(); }

  // One run of the host against the port the local endpoint points at.
  RunResult RunHost(const std::vector<std::string>& extra, const std::string& kill_at = "") {
    HostProcess host(launcher_, HostEnvironment());
    std::vector<std::string> args = {
        "--ini", launcher_.Path(folder_.File("ini")), "--game-time", "100", "--banner-wait", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult result;
    if (kill_at.empty()) {
      result = host.Run(host_, args, 90);
    } else {
      EXPECT_TRUE(host.RunAndKillAt(host_, args, kill_at, 90, &result.output)) << result.output;
      result.status = 137;
    }
    return result;
  }

  std::map<std::string, std::string> HostEnvironment() {
    return {{"QUIBEX_PASSPHRASE", pass_phrase_},
            {"QUIBEX_LOCAL_PORT", std::to_string(port_)},
            {"QUIBEX_SERVER", ""},
            {"QUIBEX_DATA_DIR", launcher_.Path(Data())}};
  }

  // quibex-store with `args`; its output, and its exit status in `*status`.
  std::string Inspect(const std::vector<std::string>& args, int* status = nullptr) {
    std::string out;
    const int rc = AdServer::test::RunToEnd(QUIBEX_E2E_STORE, args, pass_phrase_, &out);
    if (status != nullptr) *status = rc;
    return out;
  }

  // The report list and the stored reports it names, read as the engine
  // reads them.
  std::vector<ADE::Message> StoredReports() {
    std::vector<ADE::Message> reports;
    for (const std::string& id : Lines(ReadText(Data() + "/ri_REPORTS"))) {
      ADE::Message message;
      EXPECT_TRUE(ADE::LoadMessage(&message, Data(), id, "")) << id;
      EXPECT_EQ(message.kind, ADE::kReportKind) << id;
      reports.push_back(message);
    }
    return reports;
  }

  // Nothing pending and nothing but caches and the empty list in the folder.
  void ExpectNothingPending() {
    EXPECT_EQ(ReadText(Data() + "/ri_REPORTS"), "");
    for (const auto& entry : fs::directory_iterator(Data())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(IsCacheOrReportList(name)) << "left in the folder: " << name;
    }
    int status = -1;
    const std::string check = Inspect({"check", Data()}, &status);
    EXPECT_EQ(status, 0) << check;
  }

  void Figures(const char* run, const HostRunReport& report) {
    std::printf("figures (%s, %s): first banner %.3f s after InitQuibex, UninitQuibex %.3f s\n",
                launcher_.windows() ? (launcher_.win32 ? "32-bit Wine" : "64-bit Wine") : "native",
                run, report.firstBannerSeconds, report.uninitSeconds);
  }

  QuibexTest::TestFolder folder_;
  Launcher launcher_;
  std::string host_;
  std::string windows_store_;
  std::string pass_phrase_;
  std::unique_ptr<AdServer::test::ServerProcess> server_;
  int servers_ = 0;
  std::uint16_t port_ = 0;
  std::string data_name_ = "data";  // the storage folder's name in the test's folder
};

TEST_F(EndToEndTest, BannersArriveByteExactAndEveryShowingIsRecordedOnce) {
  const RunResult run =
      RunHost({"--page", "1", "--save-banners", launcher_.Path(folder_.File("saved"))});
  ASSERT_EQ(run.status, 0) << run.output;
  const HostRunReport report = ReadHostOutput(run.output);
  Figures("one game", report);

  // Every banner of the zone, byte for byte, under its place id.
  for (const SampleHost::SampleBanner& banner : SampleHost::SampleBanners()) {
    const std::string saved = ReadText(folder_.File("saved") + "/" + banner.place + ".bmp");
    EXPECT_FALSE(saved.empty()) << banner.place << " never reached the memory store";
    EXPECT_TRUE(saved == ReadText(folder_.File("zone") + "/banners/" + banner.content))
        << banner.place << " differs from " << banner.content;
  }

  // One report message with a row per shown place, each display time within
  // half and one and a half times what the host saw of its showings.
  ASSERT_EQ(report.showings, 2) << run.output;
  Database db(Db());
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(db.Reports().size(), 1u);
  const auto displays = db.Displays();
  ASSERT_EQ(displays.size(), report.shownSeconds.size()) << run.output;
  for (const auto& shown : report.shownSeconds) {
    const auto it = displays.find(shown.first);
    ASSERT_NE(it, displays.end()) << shown.first << " not recorded";
    ASSERT_EQ(it->second.size(), 1u) << shown.first;
    EXPECT_GE(it->second[0], 0.5 * 1000 * shown.second) << shown.first;
    EXPECT_LE(it->second[0], 1.5 * 1000 * shown.second) << shown.first;
  }
  ExpectNothingPending();

  // The folder of a Windows run reads the same to the Linux inspector as to
  // the Windows one.
  if (!windows_store_.empty()) {
    HostProcess store(launcher_, {{"QUIBEX_PASSPHRASE", pass_phrase_}});
    const RunResult windows = store.Run(windows_store_, {"list", launcher_.Path(Data())}, 60);
    ASSERT_EQ(windows.status, 0) << windows.output;
    const std::string linux_list = Inspect({"list", Data()});
    EXPECT_EQ(Lines(windows.output), Lines(linux_list));
    EXPECT_EQ(linux_list.find("BAD"), std::string::npos) << linux_list;
  }
}

TEST_F(EndToEndTest, SavedBannersStayInTheirFolderWhateverPlaceTheServerNames) {
  // Items whose place ids climb out of the folder, name another one or a
  // device, listed before the sample's own four so that they arrive first.
  const std::string outside = folder_.File("outside");
  const std::vector<std::string> hostile = {"../escaped", launcher_.Path(outside) + "/absolute",
                                            "..", "CON"};
  std::string zone;
  for (const std::string& place : hostile) {
    zone += "[banner]\nzone = DUNVIKCOMMON_MAINZONE\nplace = " + place +
            "\ncontent = paid_before.bmp\nstart = -1d\nend = +365d\n\n";
  }
  WriteText(folder_.File("zone") + "/sample.zone", zone + SampleHost::SampleZoneText());
  StopServer();
  ASSERT_TRUE(StartServer());
  WriteIni("bannertime=1\r\n");

  const std::string saved = folder_.File("saved");
  const RunResult run = RunHost({"--save-banners", launcher_.Path(saved), "--click-after", "1"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(fs::exists(folder_.File("escaped.bmp"))) << run.output;
  EXPECT_FALSE(fs::exists(outside)) << run.output;
  // Each banner in a file of its own, right in the folder, under a name of
  // plain characters.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(saved)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(entry.is_regular_file() && entry.path().parent_path() == fs::path(saved)) << name;
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789_-."),
              std::string::npos)
        << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    names.push_back(name);
  }
  // Every banner that had arrived, the four above first, is saved; the two
  // shown at page 0 were waited for.
  std::size_t saved_lines = 0;
  for (const std::string& line : Lines(run.output)) saved_lines += line.rfind("saved    ", 0) == 0;
  EXPECT_EQ(names.size(), saved_lines) << run.output;
  EXPECT_GE(names.size(), hostile.size() + 2) << run.output;
  EXPECT_EQ(run.output.find("FAILED to save"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(saved + "/DUNVIK_MAINZONE_PAIDGAME_BEFORE.bmp")) << run.output;
}

TEST_F(EndToEndTest, ReportsOfARunWithTheServerDownArriveOnceWithTheirFirstStamps) {
  WriteIni("bannertime=1\r\nonexit=0\r\n");
  ASSERT_EQ(RunHost({}).status, 0);  // fills the zone and file caches
  StopServer();

  // The server is down: banners come from the caches, the report stays.
  const RunResult down = RunHost({"--client-data", "run while the server was down"});
  ASSERT_EQ(down.status, 0) << down.output;
  ASSERT_EQ(ReadHostOutput(down.output).showings, 1) << down.output;
  const std::vector<ADE::Message> stored = StoredReports();
  ASSERT_EQ(stored.size(), 1u) << down.output;

  ASSERT_TRUE(StartServer());
  const RunResult up = RunHost({});
  ASSERT_EQ(up.status, 0) << up.output;
  Figures("after an outage", ReadHostOutput(up.output));

  Database db(Db());
  ASSERT_TRUE(db.ok());
  const std::vector<RecordedReport> recorded = db.Reports();
  EXPECT_EQ(recorded.size(), 3u);  // one of each run
  for (const ADE::Message& report : stored) {
    int found = 0;
    for (const RecordedReport& r : recorded) {
      if (r.reportId != report.reportId) continue;
      ++found;
      EXPECT_EQ(r.sentTime, report.sentTime) << "not the first stamps";
    }
    EXPECT_EQ(found, 1) << report.reportId;
  }
  ExpectNothingPending();
}

TEST_F(EndToEndTest, HostKilledMidRunDamagesNoFileAndLosesNoStoredReport) {
  WriteIni("bannertime=1\r\nonexit=0\r\n");
  ASSERT_EQ(RunHost({}).status, 0);  // fills the zone and file caches
  StopServer();
  ASSERT_EQ(RunHost({}).status, 0);  // leaves its report stored
  const std::vector<ADE::Message> stored = StoredReports();
  ASSERT_EQ(stored.size(), 1u);

  // Killed while it resends the stored report and rewrites its caches.
  ASSERT_TRUE(StartServer());
  RunHost({}, "  banner   ");
  const std::string list = Inspect({"list", Data()});
  EXPECT_EQ(list.find("BAD"), std::string::npos) << list;

  const RunResult again = RunHost({});
  ASSERT_EQ(again.status, 0) << again.output;
  Database db(Db());
  ASSERT_TRUE(db.ok());
  const std::vector<RecordedReport> recorded = db.Reports();
  int found = 0;
  for (const RecordedReport& r : recorded) found += r.reportId == stored[0].reportId ? 1 : 0;
  EXPECT_EQ(found, 1) << "the stored report was lost or recorded twice";

  // Nothing pending. The kill may leave a writer's temporary file (which a
  // later run removes once it is stale). An acknowledged report's file goes
  // before its line, and a stored report off the list is listed and sent
  // again at the next start, so no file of a report may stay.
  EXPECT_EQ(ReadText(Data() + "/ri_REPORTS"), "");
  for (const auto& entry : fs::directory_iterator(Data())) {
    const std::string name = entry.path().filename().string();
    if (IsCacheOrReportList(name)) continue;
    const bool temporary = name.rfind("~qx", 0) == 0 && name.size() > 4 &&
                           name.compare(name.size() - 4, 4, ".tmp") == 0;
    EXPECT_TRUE(temporary) << "left in the folder: " << name;
  }
  const std::string list_after = Inspect({"list", Data()});
  EXPECT_EQ(list_after.find("BAD"), std::string::npos) << list_after;
}

TEST_F(EndToEndTest, TheHostsBannerTimeAndClickReachThePlugin) {
  WriteIni("bannertime=9\r\nonexit=0\r\n");
  // 1 s instead of the file's 9 s: ten samples, so a click due at the 15th
  // never comes and the showing ends with the plug-in's command.
  const RunResult timed = RunHost({"--banner-time", "1", "--click-after", "15"});
  ASSERT_EQ(timed.status, 0) << timed.output;
  EXPECT_NE(timed.output.find("showing ended after"), std::string::npos) << timed.output;
  EXPECT_NE(timed.output.find("com:banner_click"), std::string::npos) << timed.output;
  EXPECT_EQ(timed.output.find("clicks the banner"), std::string::npos) << timed.output;

  // A click at the third sample ends the showing without a command.
  const RunResult clicked = RunHost({"--banner-time", "1", "--click-after", "3"});
  ASSERT_EQ(clicked.status, 0) << clicked.output;
  EXPECT_NE(clicked.output.find("clicks the banner at sample 3"), std::string::npos)
      << clicked.output;
  EXPECT_NE(clicked.output.find(", clicked"), std::string::npos) << clicked.output;
  EXPECT_EQ(clicked.output.find("com:banner_click"), std::string::npos) << clicked.output;
}

TEST_F(EndToEndTest, TheBannerTimeOptionHoldsForAnIniThatTheHostModuleReads) {
  // A byte order mark, blanks in the header and a note after it: the host
  // module reads the section; so must --banner-time find it.
  WriteText(folder_.File("ini") + "/quibex.ini",
            "\xEF\xBB\xBF[ quibex ] ; note\r\nbannertime=9\r\nonexit=0\r\n");
  const RunResult run = RunHost({"--banner-time", "1", "--click-after", "15"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("1.0 s"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("com:banner_click"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("clicks the banner"), std::string::npos) << run.output;
}

TEST_F(EndToEndTest, TheBannerTimeOptionWritesThePassPhraseNowhere) {
  if (launcher_.windows()) GTEST_SKIP() << "holds the host at its plug-in load through a FIFO";
  // The pass phrase from the INI file only, a temporary folder of the test's
  // own, and a "plug-in" that is a FIFO: the host blocks in opening it, after
  // it has prepared the INI and before the plug-in has read it, and is
  // killed there.
  WriteIni("bannertime=9\r\npassphrase=" + pass_phrase_ + "\r\n");
  const std::string temp = folder_.File("temp");
  fs::create_directories(temp);
  const std::string fifo = folder_.File("plugin.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::map<std::string, std::string> environment = HostEnvironment();
  environment.erase("QUIBEX_PASSPHRASE");
  environment["TMPDIR"] = temp;
  HostProcess host(launcher_, environment);
  int writer = -1;
  std::string output;
  // A writer opens without blocking only once the host opened the reading end.
  EXPECT_TRUE(host.RunAndKillWhen(
      host_, {"--ini", folder_.File("ini"), "--plugin", fifo, "--banner-time", "1"},
      [&](const std::string&) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
      },
      60, &output))
      << output;
  if (writer >= 0) close(writer);
  for (const auto& entry : fs::recursive_directory_iterator(temp)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadText(entry.path()).find(pass_phrase_), std::string::npos)
        << "the pass phrase in " << entry.path();
  }
}

TEST_F(EndToEndTest, WithoutAPassPhraseTheHostPlaysNothingAndFails) {
  std::map<std::string, std::string> environment = HostEnvironment();
  environment.erase("QUIBEX_PASSPHRASE");
  HostProcess host(launcher_, environment);
  const RunResult run = host.Run(host_, {"--ini", launcher_.Path(folder_.File("ini"))}, 60);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("failed to initialize Quibex AdClient"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("showing before"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(pass_phrase_), std::string::npos);
}

// Reports left pending by earlier runs go out while the host plays, each
// once, with the default timings: the host is killed once 300 are in the
// server's store, and every other one is still stored.
TEST_F(EndToEndTest, ReportsPendingFromEarlierRunsGoOutOnceWithTheDefaultTimings) {
  constexpr std::size_t kPending = 10000;
  constexpr std::size_t kDelivered = 300;
  const std::vector<std::string> stored = ADE::test::StoreEarlierReports(Data(), kPending);
  ASSERT_EQ(stored.size(), kPending);
  HostProcess host(launcher_, HostEnvironment());
  std::string output;
  const auto start = std::chrono::steady_clock::now();
  // A game long enough for the deliveries; the host is killed well before.
  EXPECT_TRUE(host.RunAndKillWhen(
      host_,
      {"--ini", launcher_.Path(folder_.File("ini")), "--game-time", "3600000", "--banner-wait",
       "20"},
      [&](const std::string&) {
        Database db(Db());
        return db.ok() && db.Reports().size() >= kDelivered;
      },
      240, &output))
      << output;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Database db(Db());
  ASSERT_TRUE(db.ok());
  const std::vector<RecordedReport> recorded = db.Reports();
  std::printf("figures (%s): %zu of %zu pending reports delivered in %.1f s\n",
              launcher_.windows() ? (launcher_.win32 ? "32-bit Wine" : "64-bit Wine") : "native",
              recorded.size(), kPending, seconds);
  EXPECT_GE(recorded.size(), kDelivered);
  const std::set<std::string> ids(stored.begin(), stored.end());
  std::set<std::string> delivered;
  for (const RecordedReport& r : recorded) {
    EXPECT_TRUE(delivered.insert(r.reportId).second) << r.reportId << " recorded twice";
    EXPECT_EQ(ids.count(r.reportId), 1u) << r.reportId << " was never stored";
  }
  // Nothing lost: what the server has not recorded is still stored.
  std::size_t missing = 0;
  for (const std::string& id : stored) {
    if (delivered.count(id) == 0 && !fs::exists(Data() + "/" + id)) ++missing;
  }
  EXPECT_EQ(missing, 0u);
}

// A storage folder whose name no ANSI code page holds (Cyrillic and CJK) is
// made by the plug-in, keeps the banners' cache and a report that could not
// be delivered, and sends that report at the next start. Under Wine the
// Unix side is UTF-8 and the Windows side's ANSI code page Western (the
// "C.UTF-8" locale), so a narrow-character path cannot name the folder.
TEST_F(EndToEndTest, AStorageFolderNamedOutsideTheAnsiCodePageIsUsedEndToEnd) {
  data_name_ = u8"данные_データ";
  WriteIni("bannertime=1\r\nonexit=0\r\n");
  std::map<std::string, std::string> environment = HostEnvironment();
  environment["LANG"] = "C.UTF-8";
  environment["LC_ALL"] = "C.UTF-8";
  const auto run = [&](const std::vector<std::string>& extra) {
    HostProcess host(launcher_, environment);
    std::vector<std::string> args = {
        "--ini", launcher_.Path(folder_.File("ini")), "--game-time", "100", "--banner-wait", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    return host.Run(host_, args, 90);
  };
  const RunResult first = run({});
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_TRUE(fs::is_directory(fs::u8path(Data()))) << first.output;
  std::size_t cached = 0;
  for (const auto& entry : fs::directory_iterator(fs::u8path(Data()))) {
    cached += entry.path().filename().string().rfind("gf_", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(cached, 1u) << "no banner cached";

  // The server is down: the banner comes from that cache, the report stays.
  StopServer();
  const RunResult down = run({"--client-data", "kept in the wide folder"});
  ASSERT_EQ(down.status, 0) << down.output;
  EXPECT_EQ(ReadHostOutput(down.output).showings, 1) << down.output;
  const std::vector<ADE::Message> kept = StoredReports();
  ASSERT_EQ(kept.size(), 1u) << down.output;

  ASSERT_TRUE(StartServer());
  environment["QUIBEX_LOCAL_PORT"] = std::to_string(port_);
  ASSERT_EQ(run({}).status, 0);
  Database db(Db());
  ASSERT_TRUE(db.ok());
  int found = 0;
  for (const RecordedReport& r : db.Reports()) found += r.reportId == kept[0].reportId ? 1 : 0;
  EXPECT_EQ(found, 1) << "the report kept in the folder was not delivered once";
}

}  // namespace
}  // namespace e2e
