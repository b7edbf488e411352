#include "ade/report_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ade/file_utilities.h"
#include "ade/message.h"
#include "ade/message_handler.h"
#include "ade/testing/new_report.h"
#include "ade/testing/short_timings.h"
#include "ade/testing/test_ad_server.h"
#include "ade/text_utilities.h"
#include "ade/time_text.h"
#include "cipher/passphrase_cipher.h"
#include "net/service.h"
#include "platform/file_lock.h"
#include "tests/support/printable.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "transport/service.h"

namespace ADE {
namespace {

using QuibexTest::Printable;
using QuibexTest::TestFolder;
using QuibexTest::WaitUntil;
using test::NewReport;
using test::ShortTimings;
using test::TestAdServer;
const char kPhrase[] = "report handler test phrase";

platform::SystemTime Time(int year, int month, int day, int hour, int minute, int second,
                          int millisecond, int dayOfWeek = 0) {
  platform::SystemTime t{};
  t.wYear = static_cast<std::uint16_t>(year);
  t.wMonth = static_cast<std::uint16_t>(month);
  t.wDayOfWeek = static_cast<std::uint16_t>(dayOfWeek);
  t.wDay = static_cast<std::uint16_t>(day);
  t.wHour = static_cast<std::uint16_t>(hour);
  t.wMinute = static_cast<std::uint16_t>(minute);
  t.wSecond = static_cast<std::uint16_t>(second);
  t.wMilliseconds = static_cast<std::uint16_t>(millisecond);
  return t;
}

std::string Text(const platform::SystemTime& t) {
  return FormatTimeDotted(t) + "." + IntToText(t.wMilliseconds) + " dow " + IntToText(t.wDayOfWeek);
}

// ---- NextMillisecond --------------------------------------------------------

struct StepCase {
  const char* name;
  platform::SystemTime from;
  platform::SystemTime to;
};

class NextMillisecondTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(NextMillisecondTest, CarriesIntoEveryField) {
  EXPECT_EQ(Text(NextMillisecond(GetParam().from)), Text(GetParam().to));
}

INSTANTIATE_TEST_SUITE_P(
    Carries, NextMillisecondTest,
    ::testing::Values(StepCase{"WithinSecond", Time(2026, 1, 11, 1, 2, 3, 4, 0),
                               Time(2026, 1, 11, 1, 2, 3, 5, 0)},
                      StepCase{"IntoSecond", Time(2026, 1, 11, 1, 2, 3, 999, 0),
                               Time(2026, 1, 11, 1, 2, 4, 0, 0)},
                      StepCase{"IntoNextDay", Time(2026, 4, 30, 23, 59, 59, 999, 4),
                               Time(2026, 5, 1, 0, 0, 0, 0, 5)},
                      StepCase{"IntoMarchOfCommonYear", Time(2026, 2, 28, 23, 59, 59, 999, 6),
                               Time(2026, 3, 1, 0, 0, 0, 0, 0)},
                      StepCase{"IntoLeapDay", Time(2024, 2, 28, 23, 59, 59, 999, 3),
                               Time(2024, 2, 29, 0, 0, 0, 0, 4)},
                      StepCase{"CenturyIsNoLeapYear", Time(2100, 2, 28, 23, 59, 59, 999, 0),
                               Time(2100, 3, 1, 0, 0, 0, 0, 1)},
                      StepCase{"IntoNewYear", Time(2026, 12, 31, 23, 59, 59, 999, 4),
                               Time(2027, 1, 1, 0, 0, 0, 0, 5)}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// ---- Storing and acknowledging, without a server ---------------------------

// Exposes the reply hook, which the worker calls in the running system.
class ReportHandlerProbe : public ReportHandler {
 public:
  using ReportHandler::HandleReply;
};

std::string Contents(const std::string& path) {
  int length = 0;
  platform::MallocBuffer bytes = ReadWholeFile(path, length);
  if (bytes == nullptr) return "(none)";
  return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(length));
}

void Write(const std::string& path, const std::string& text) {
  ASSERT_TRUE(WriteWholeFile(path, text.data(), static_cast<int>(text.size()), false));
}

class ReportHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transport::SetPassPhrase(kPhrase);
    handler_.SetFolder(dir_.folder());
  }
  void TearDown() override {
    handler_.Stop();
    Transport::ClearPassPhrase();
  }

  std::string List() const { return Contents(dir_.File("ri_REPORTS")); }

  // The stored report of `id`, or an empty message.
  Message Stored(const std::string& id) const {
    Message stored;
    LoadMessage(&stored, dir_.folder(), id, "");
    return stored;
  }

  // The client data of the stored report of `id`.
  std::string ClientData(const std::string& id) const {
    const Message stored = Stored(id);
    return std::string(stored.blob2.begin(), stored.blob2.end());
  }

  void Reply(const std::string& id) {
    Message reply(kReportKind, "", "", kProtocolVersion);
    reply.reportId = id;
    handler_.HandleReply(&reply);
  }

  void FixClock(const platform::SystemTime& time) {
    handler_.SetClockForTesting([time] { return time; });
  }

  TestFolder dir_;
  ReportHandlerProbe handler_;
};

TEST_F(ReportHandlerTest, TakenOverReportIsStampedStoredAndListed) {
  const platform::SystemTime now = Time(2009, 3, 5, 7, 4, 9, 123);
  FixClock(now);
  handler_.AddReport(NewReport("client"));
  EXPECT_EQ(List(), "200935749123\n");
  const Message stored = Stored("200935749123");
  EXPECT_EQ(stored.kind, kReportKind);
  EXPECT_EQ(stored.sentTime, "2009.3.5 7:4:9");
  EXPECT_EQ(stored.reportId, "200935749123");
  EXPECT_EQ(std::string(stored.blob2.begin(), stored.blob2.end()), "client");
  ASSERT_EQ(stored.reports.size(), 1u);
  EXPECT_EQ(stored.reports[0].displayTime, "900");
}

TEST_F(ReportHandlerTest, ReplyDeletesItsReportAndLine) {
  handler_.AddReport(NewReport("a"));
  const std::string id = SplitText(List(), '\n')[0];
  Reply(id);
  EXPECT_EQ(List(), "");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"ri_LOCK", "ri_REPORTS"}));
}

TEST_F(ReportHandlerTest, ReplyForTheSecondOfThreeKeepsTheOthersInOrder) {
  FixClock(Time(2026, 5, 6, 7, 8, 9, 10));
  for (const char* data : {"first", "second", "third"}) handler_.AddReport(NewReport(data));
  const std::vector<std::string> ids = SplitText(List(), '\n');
  ASSERT_EQ(ids.size(), 4u);  // three lines and the empty piece after the last line feed
  Reply(ids[1]);
  EXPECT_EQ(List(), ids[0] + "\n" + ids[2] + "\n");
  EXPECT_EQ(Stored(ids[1]).kind, 0);
  EXPECT_EQ(ClientData(ids[0]), "first");
  EXPECT_EQ(ClientData(ids[2]), "third");
}

// Two reports in one millisecond, and two moments whose unpadded compact forms
// are equal, would share a name: the second would overwrite the first's file
// and one reply would remove both lines.
struct CollisionCase {
  const char* name;
  platform::SystemTime first;
  platform::SystemTime second;
  const char* firstId;
  const char* secondId;
  const char* secondSent;
};

class ReportCollisionTest : public ReportHandlerTest,
                            public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(ReportCollisionTest, SecondReportMovesToTheNextFreeMillisecond) {
  const CollisionCase& c = GetParam();
  FixClock(c.first);
  handler_.AddReport(NewReport("first"));
  FixClock(c.second);
  handler_.AddReport(NewReport("second"));
  EXPECT_EQ(List(), std::string(c.firstId) + "\n" + c.secondId + "\n");
  const Message second = Stored(c.secondId);
  EXPECT_EQ(second.reportId, c.secondId);
  EXPECT_EQ(second.sentTime, c.secondSent);

  Reply(c.firstId);
  EXPECT_EQ(List(), std::string(c.secondId) + "\n");
  EXPECT_EQ(ClientData(c.secondId), "second");
}

INSTANTIATE_TEST_SUITE_P(
    Collisions, ReportCollisionTest,
    ::testing::Values(CollisionCase{"SameMillisecond", Time(2026, 12, 23, 1, 2, 3, 4),
                                    Time(2026, 12, 23, 1, 2, 3, 4), "202612231234", "202612231235",
                                    "2026.12.23 1:2:3"},
                      CollisionCase{"SameCompactForm", Time(2026, 1, 11, 1, 2, 3, 4),
                                    Time(2026, 11, 1, 1, 2, 3, 4), "20261111234", "20261111235",
                                    "2026.11.1 1:2:3"},
                      CollisionCase{"LastMillisecondOfTheSecond", Time(2026, 1, 1, 1, 1, 1, 999),
                                    Time(2026, 1, 1, 1, 1, 1, 999), "202611111999", "2026111120",
                                    "2026.1.1 1:1:2"}),
    [](const ::testing::TestParamInfo<CollisionCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(ReportHandlerTest, NameOfAStoredFileNotOnTheListIsNotTaken) {
  const platform::SystemTime now = Time(2026, 7, 7, 7, 7, 7, 7);
  Write(dir_.File(FormatTimeCompact(now)), "left by someone else");
  FixClock(now);
  handler_.AddReport(NewReport("mine"));
  EXPECT_EQ(List(), FormatTimeCompact(NextMillisecond(now)) + "\n");
  EXPECT_EQ(Contents(dir_.File(FormatTimeCompact(now))), "left by someone else");
}

// A reply deletes only a report on the list: never the list itself, a cache
// file, a path, or a file that merely exists in the folder.
class ReplyDeletesNothingTest : public ReportHandlerTest,
                                public ::testing::WithParamInterface<std::string> {};

TEST_P(ReplyDeletesNothingTest, FilesAndListStay) {
  FixClock(Time(2026, 2, 3, 4, 5, 6, 7));
  handler_.AddReport(NewReport("kept"));
  Write(dir_.File("ez_DUNVIKCOMMON_MAINZONE"), "zone cache");
  Write(dir_.File("gf_x"), "banner");
  Write(dir_.File("unlisted"), "other");
  const std::vector<std::string> before = dir_.Names();
  Reply(GetParam());
  EXPECT_EQ(dir_.Names(), before);
  EXPECT_EQ(List(), "2026234567\n");
  EXPECT_EQ(Contents(dir_.File("ez_DUNVIKCOMMON_MAINZONE")), "zone cache");
}

INSTANTIATE_TEST_SUITE_P(Names, ReplyDeletesNothingTest,
                         ::testing::Values("ri_REPORTS", "ez_DUNVIKCOMMON_MAINZONE", "gf_x",
                                           "unlisted", "..\\2026234567", "sub/2026234567",
                                           "C:2026234567", "", "2026234568"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = IntToText(static_cast<int>(info.index)) + "_";
                           for (char c : Printable(info.param)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

TEST_F(ReportHandlerTest, ListCutInsideItsLastLineStillReadsAndTakesNewLines) {
  FixClock(Time(2026, 3, 3, 3, 3, 3, 3));
  handler_.AddReport(NewReport("a"));
  handler_.AddReport(NewReport("b"));
  Write(dir_.File("ri_REPORTS"), "2026333333\n2026333334");  // the last line feed is missing
  handler_.AddReport(NewReport("c"));
  EXPECT_EQ(List(), "2026333333\n2026333334\n2026333335\n");
  Reply("2026333335");
  EXPECT_EQ(List(), "2026333333\n2026333334\n");
}

TEST_F(ReportHandlerTest, RewriteDropsEmptyLinesAndLinesWithoutAFile) {
  FixClock(Time(2026, 3, 3, 3, 3, 3, 3));
  handler_.AddReport(NewReport("a"));
  Write(dir_.File("ri_REPORTS"), "\n2026333333\n\n20990101000\n");
  Reply("no such report");
  EXPECT_EQ(List(), "2026333333\n");
}

TEST_F(ReportHandlerTest, WithoutAFolderNothingIsStored) {
  handler_.SetFolder("");
  handler_.AddReport(NewReport("a"));
  Reply("anything");
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(ReportHandlerTest, NullReportIsIgnored) {
  handler_.AddReport(nullptr);
  EXPECT_TRUE(dir_.Names().empty());
}

// ---- Sending to the scripted ad server -------------------------------------

test::Answer Acknowledge(const std::string& id) {
  Message reply(kReportKind, "", "SERVER", kProtocolVersion);
  reply.reportId = id;
  return test::ReplyWith(reply);
}

// The listed reports that load as themselves, in list order.
std::vector<Message> Sendable(const TestFolder& dir) {
  std::vector<Message> reports;
  for (const std::string& line : SplitText(Contents(dir.File("ri_REPORTS")), '\n')) {
    Message report;
    if (line.empty() || !LoadMessage(&report, dir.folder(), line, "")) continue;
    if (report.kind == kReportKind && report.reportId == line) reports.push_back(report);
  }
  return reports;
}

std::string Blob2(const Message& message) {
  return std::string(message.blob2.begin(), message.blob2.end());
}

class ReportDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transport::SetPassPhrase(kPhrase);
    ASSERT_TRUE(network_.Init());
    ASSERT_TRUE(transport_.Init(&network_));
    ASSERT_TRUE(server_.Start());
    handler_.SetFolder(dir_.folder());
  }
  void TearDown() override {
    handler_.Stop();
    server_.Stop();
    transport_.Shutdown();
    network_.Shutdown();
    Transport::ClearPassPhrase();
  }

  // The scripted server is the local endpoint and the only one.
  bool StartHandler() {
    return handler_.Start(&transport_, "DUNVIKCOMMON", kProtocolVersion, "", 0, "127.0.0.1",
                          server_.port());
  }
  std::string List() const { return Contents(dir_.File("ri_REPORTS")); }

  // The files of the folder that are named as a report is.
  std::vector<std::string> StoredReportNames() const {
    std::vector<std::string> names;
    for (const std::string& name : dir_.Names()) {
      if (name.find_first_not_of("0123456789") == std::string::npos) names.push_back(name);
    }
    return names;
  }

  // Stores a report as a run without a server would: taken over, never sent.
  void StoreOffline(const platform::SystemTime& time, const std::string& data) {
    ReportHandler offline;
    offline.SetFolder(dir_.folder());
    offline.SetClockForTesting([time] { return time; });
    offline.AddReport(NewReport(data));
  }

  TestFolder dir_;
  NET::Service network_;
  Transport::Service transport_;
  TestAdServer server_;
  ReportHandler handler_{ShortTimings()};
};

TEST_F(ReportDeliveryTest, AcknowledgedReportLeavesNoFileAndNoLine) {
  const platform::SystemTime now = Time(2026, 12, 23, 10, 20, 30, 400);
  handler_.SetClockForTesting([now] { return now; });
  server_.Script(Acknowledge("20261223102030400"));
  ASSERT_TRUE(StartHandler());
  handler_.AddReport(NewReport("client data"));

  // The stored file is removed, then its line.
  ASSERT_TRUE(WaitUntil([&] { return List() == "" && dir_.Names().size() == 2; })) << List();
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"ri_LOCK", "ri_REPORTS"}));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].message.kind, kReportKind);
  EXPECT_EQ(requests[0].message.reportId, "20261223102030400");
  EXPECT_EQ(requests[0].message.sentTime, "2026.12.23 10:20:30");
  EXPECT_EQ(Blob2(requests[0].message), "client data");
}

TEST_F(ReportDeliveryTest, UnacknowledgedReportGoesOutAgainAfterRestartWithItsFirstStamps) {
  const platform::SystemTime first = Time(2026, 12, 23, 10, 20, 30, 400);
  handler_.SetClockForTesting([first] { return first; });
  server_.Script(test::CloseConnection());
  ASSERT_TRUE(StartHandler());
  handler_.AddReport(NewReport("kept"));
  ASSERT_TRUE(server_.WaitForAnswers(1));
  handler_.Stop();
  EXPECT_EQ(List(), "20261223102030400\n");

  // The next start, later: the stored bytes, stamps and all, go out again.
  const platform::SystemTime later = Time(2026, 12, 24, 8, 0, 0, 0);
  handler_.SetClockForTesting([later] { return later; });
  server_.Script(Acknowledge("20261223102030400"));
  ASSERT_TRUE(StartHandler());
  ASSERT_TRUE(WaitUntil([&] { return List() == "" && dir_.Names().size() == 2; })) << List();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].bytes, requests[0].bytes);
  EXPECT_EQ(requests[1].message.sentTime, "2026.12.23 10:20:30");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"ri_LOCK", "ri_REPORTS"}));
}

// Only a stored report that loads as itself goes out: one under another pass
// phrase, a damaged one, or one whose id is not its name would be sent as a
// message that no server can acknowledge, at every start. Their lines stay
// for a later start; a line without a file is dropped.
TEST_F(ReportDeliveryTest, OnlyReportsThatLoadAsThemselvesAreSent) {
  Transport::SetPassPhrase("another pass phrase");
  StoreOffline(Time(2026, 1, 2, 3, 4, 5, 6), "foreign");
  Transport::SetPassPhrase(kPhrase);
  StoreOffline(Time(2026, 1, 2, 3, 4, 5, 7), "damaged");
  Write(dir_.File("2026123457"), "not a stored message at all");
  Message renamed(kReportKind, "", "DUNVIKCOMMON", kProtocolVersion);
  renamed.reportId = "elsewhere";
  ASSERT_TRUE(SaveMessage(&renamed, dir_.folder(), "2026123458", ""));
  StoreOffline(Time(2026, 1, 2, 3, 4, 5, 9), "good");
  // The last line has lost its line feed; it still reads.
  Write(dir_.File("ri_REPORTS"), "2026123456\n2026123457\n2026123458\n2026123450\n2026123459");

  server_.Script(Acknowledge("2026123459"));
  ASSERT_TRUE(StartHandler());
  ASSERT_TRUE(WaitUntil([&] { return List() == "2026123456\n2026123457\n2026123458\n"; }))
      << List();
  handler_.Stop();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Blob2(requests[0].message), "good");
  for (const char* kept : {"2026123456", "2026123457", "2026123458"}) {
    EXPECT_NE(Contents(dir_.File(kept)), "(none)") << kept;
  }
}

// The list is the only index of the stored reports: whatever became of it,
// every stored report must still go out at the next start and be
// acknowledged, or it stays on disk unsent for good.
struct DamagedListCase {
  const char* name;
  // What is left of a list that held the three ids, each ended by a line
  // feed; no function: the list is gone.
  std::function<std::string(const std::vector<std::string>& ids)> left;
};

void PrintTo(const DamagedListCase& c, std::ostream* out) { *out << c.name; }

class DamagedListTest : public ReportDeliveryTest,
                        public ::testing::WithParamInterface<DamagedListCase> {};

TEST_P(DamagedListTest, EveryStoredReportIsSentAndAcknowledged) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const platform::SystemTime time = Time(2026, 4, 1, 10, 0, 0, i + 1);
    StoreOffline(time, "stored-" + IntToText(i));
    ids.push_back(FormatTimeCompact(time));
  }
  if (GetParam().left) {
    Write(dir_.File("ri_REPORTS"), GetParam().left(ids));
  } else {
    ASSERT_TRUE(platform::RemoveFile(dir_.File("ri_REPORTS")));
  }
  server_.SetResponder([](const Message& request) { return Acknowledge(request.reportId); });

  ASSERT_TRUE(StartHandler());
  ASSERT_TRUE(WaitUntil([&] { return StoredReportNames().empty(); })) << List();
  handler_.Stop();
  std::multiset<std::string> sent;
  for (const auto& request : server_.Requests()) sent.insert(Blob2(request.message));
  EXPECT_EQ(sent, (std::multiset<std::string>{"stored-0", "stored-1", "stored-2"}));
  EXPECT_EQ(List(), "") << "lines without a stored report are dropped";
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedListTest,
    ::testing::Values(DamagedListCase{"Removed", nullptr},
                      DamagedListCase{
                          "Emptied", [](const std::vector<std::string>&) { return std::string(); }},
                      DamagedListCase{"CutInsideTheSecondLine",
                                      [](const std::vector<std::string>& ids) {
                                        return ids[0] + "\n" + ids[1].substr(0, 5);
                                      }},
                      DamagedListCase{"RandomBytes",
                                      [](const std::vector<std::string>&) {
                                        std::mt19937 random(18);
                                        std::string bytes;
                                        for (int i = 0; i < 64; ++i) {
                                          bytes += static_cast<char>(random() & 0xFF);
                                        }
                                        return bytes;
                                      }},
                      DamagedListCase{"CrLfLines",
                                      [](const std::vector<std::string>& ids) {
                                        std::string list;
                                        for (const std::string& id : ids) list += id + "\r\n";
                                        return list;
                                      }}),
    [](const ::testing::TestParamInfo<DamagedListCase>& info) { return info.param.name; });

// ---- A process ended while it stores a report ------------------------------

// The helper program's file name, beside this test program (the working
// directory of the tests).
std::string ChildProgram() {
  return (std::filesystem::current_path() / QUIBEX_REPORT_CHILD).string();
}

// The client data of the reports that the helper program stored whole.
std::set<std::string> Completed(const TestFolder& progress) {
  std::set<std::string> done;
  for (const std::string& line : SplitText(Contents(progress.File("done")), '\n')) {
    if (!line.empty()) done.insert("report-" + line);
  }
  return done;
}

TEST_F(ReportDeliveryTest, ReportsStoredWholeBeforeTheProcessEndedAreSentAtTheNextStart) {
  TestFolder progress;
  Write(progress.File("passphrase"), kPhrase);
  const std::string command = ChildProgram() + " " + dir_.folder() + " " + progress.folder();
  // std::system hands the line to the shell, which splits it at spaces.
  ASSERT_EQ((ChildProgram() + dir_.folder() + progress.folder()).find(' '), std::string::npos);
  std::system(command.c_str());
  const std::set<std::string> completed = Completed(progress);
  ASSERT_GE(completed.size(), 5u) << command;

  const std::vector<Message> sendable = Sendable(dir_);
  for (const Message& report : sendable) server_.Script(Acknowledge(report.reportId));
  ASSERT_TRUE(StartHandler());
  ASSERT_TRUE(server_.WaitForRequests(sendable.size()));
  ASSERT_TRUE(WaitUntil([&] { return Sendable(dir_).empty(); }));
  handler_.Stop();

  std::set<std::string> sent;
  for (const auto& request : server_.Requests()) sent.insert(Blob2(request.message));
  for (const std::string& data : completed) EXPECT_EQ(sent.count(data), 1u) << data;
  EXPECT_LE(sent.size(), completed.size() + 1) << "at most the one being stored besides";
}

// The storage folder is machine-wide on Windows, so two hosts on one machine
// share it. Here another process takes 200 reports over while this one takes
// reports over too, each acknowledged by the server at once, so that the list
// is rewritten all the time. All reports are stamped from one moment, so that
// both processes reach for the same ids. No report may be lost: each is
// either acknowledged or stored under its own id and listed.
TEST_F(ReportDeliveryTest, TwoProcessesOnOneFolderLoseNoReport) {
  constexpr int kOthers = 200;
  const platform::SystemTime moment = Time(2026, 9, 9, 9, 9, 9, 9);
  TestFolder progress;
  Write(progress.File("passphrase"), kPhrase);
  const std::string command = ChildProgram() + " " + dir_.folder() + " " + progress.folder() + " " +
                              IntToText(kOthers) + " 2026.9.9.9.9.9.9";
  ASSERT_EQ((ChildProgram() + dir_.folder() + progress.folder()).find(' '), std::string::npos);
  server_.SetResponder([](const Message& request) { return Acknowledge(request.reportId); });
  MessageHandlerTimings quick = ShortTimings(2000, 2000);
  quick.poll_period = std::chrono::milliseconds(1);
  ReportHandler here(quick);
  here.SetFolder(dir_.folder());
  here.SetClockForTesting([moment] { return moment; });
  ASSERT_TRUE(here.Start(&transport_, "DUNVIKCOMMON", kProtocolVersion, "", 0, "127.0.0.1",
                         server_.port()));

  std::atomic<bool> other_ended{false};
  int other_status = -1;
  std::thread other([&] {
    other_status = std::system(command.c_str());
    other_ended = true;
  });
  // One report at a time, each taken over once the last one was answered.
  std::size_t mine = 0;
  while (!other_ended) {
    here.AddReport(NewReport("mine-" + IntToText(static_cast<int>(mine++))));
    WaitUntil([&] { return other_ended || server_.AnswerCount() >= mine; });
  }
  other.join();
  ASSERT_EQ(other_status, 0) << command;
  ASSERT_EQ(Completed(progress).size(), static_cast<std::size_t>(kOthers));
  ASSERT_TRUE(server_.WaitForAnswers(mine));
  here.Stop();

  const std::vector<std::string> lines = ReportListLines(List());
  std::vector<std::string> off;
  std::set<std::string> kept;  // the client data of what is stored and listed
  for (const std::string& name : StoredReportNames()) {
    if (std::find(lines.begin(), lines.end(), name) == lines.end()) off.push_back(name);
    Message stored;
    if (LoadMessage(&stored, dir_.folder(), name, "") && stored.reportId == name) {
      kept.insert(Blob2(stored));
    }
  }
  EXPECT_TRUE(off.empty()) << off.size() << " stored reports off the list, such as " << off[0];
  std::set<std::string> delivered;
  for (const auto& request : server_.Requests()) delivered.insert(Blob2(request.message));
  std::vector<std::string> lost;
  auto check = [&](const std::string& data) {
    if (delivered.count(data) == 0 && kept.count(data) == 0) lost.push_back(data);
  };
  for (int n = 0; n < kOthers; ++n) check("other-" + IntToText(n));
  for (std::size_t n = 0; n < mine; ++n) check("mine-" + IntToText(static_cast<int>(n)));
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kOthers + mine << " lost, such as "
                            << lost[0];
}

// ---- Bounded start and stop, bounded waits for the report lock -------------

// Another holder of the report lock file: a second process sharing the folder
// (a lock object of its own excludes the handler in this process too).
class ForeignLock {
 public:
  explicit ForeignLock(const TestFolder& dir)
      : lock_(std::make_unique<platform::FileLock>(dir.File("ri_LOCK"),
                                                   std::chrono::milliseconds(1000))) {}
  bool held() const { return lock_ != nullptr && lock_->held(); }
  void Release() { lock_.reset(); }

 private:
  std::unique_ptr<platform::FileLock> lock_;
};

double MillisecondsOf(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

class ReportLoadingTest : public ReportDeliveryTest {
 protected:
  // `count` reports stored as an earlier run would have left them, listed in
  // the order of their stamps; the ids in that order.
  std::vector<std::string> StoreMany(int count) {
    std::vector<std::string> ids = test::StoreEarlierReports(dir_.folder(), count);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(count));
    return ids;
  }

  // The report ids the server received, in order.
  std::vector<std::string> ReceivedIds() {
    std::vector<std::string> ids;
    for (const auto& request : server_.Requests()) ids.push_back(request.message.reportId);
    return ids;
  }

  void AcknowledgeEvery() {
    server_.SetResponder([](const Message& request) { return Acknowledge(request.reportId); });
  }
};

// Start leaves the stored reports to the worker: with the lock file held by
// another process it returns at once, and a stop straight after ends the
// loading.
TEST_F(ReportLoadingTest, StartAndStopReturnAtOnceWhateverIsStoredAndWhoeverHoldsTheLock) {
  StoreMany(200);
  ForeignLock other(dir_);
  ASSERT_TRUE(other.held());
  const double startMs = MillisecondsOf([&] { ASSERT_TRUE(StartHandler()); });
  const double stopMs = MillisecondsOf([&] { handler_.Stop(); });
  std::printf("start %.1f ms, stop %.1f ms with the lock held elsewhere\n", startMs, stopMs);
  EXPECT_LT(startMs, 500);
  EXPECT_LT(stopMs, 3000);
  EXPECT_EQ(handler_.StoredReportsQueuedForTesting(), 0u);
}

TEST_F(ReportLoadingTest, StoredReportsGoOutOnceInOrderBeforeThoseTakenOverAfterStart) {
  const std::vector<std::string> stored = StoreMany(120);
  AcknowledgeEvery();
  const platform::SystemTime later = Time(2026, 6, 1, 0, 0, 0, 0);
  handler_.SetClockForTesting([later] { return later; });
  ASSERT_TRUE(StartHandler());
  handler_.AddReport(NewReport("taken over"));
  ASSERT_TRUE(
      WaitUntil([&] { return server_.Requests().size() >= 121; }, std::chrono::seconds(60)));
  std::vector<std::string> expected = stored;
  expected.push_back("2026610000");
  ASSERT_TRUE(WaitUntil([&] { return List().empty(); })) << List();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a wrong second copy
  EXPECT_EQ(ReceivedIds(), expected);
  EXPECT_EQ(handler_.StoredReportsQueuedForTesting(), 120u);
}

TEST_F(ReportLoadingTest, AReportTakenOverWhileTheLockIsHeldElsewhereIsStampedByTheNextHolder) {
  AcknowledgeEvery();
  ASSERT_TRUE(StartHandler());
  ForeignLock other(dir_);
  ASSERT_TRUE(other.held());
  const double addMs = MillisecondsOf([&] { handler_.AddReport(NewReport("while locked")); });
  EXPECT_LT(addMs, 5000);  // about the 1 s bound
  EXPECT_EQ(handler_.LockTimeoutsForTesting(), 1u);
  // Stored, unstamped, under a name that is no report id; nothing is sent.
  std::vector<std::string> names = dir_.Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "ri_LOCK");
  EXPECT_EQ(names[1].rfind(kUnstampedPrefix, 0), 0u) << names[1];
  EXPECT_FALSE(IsReportIdForm(names[1]));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server_.Requests().empty());

  other.Release();
  ASSERT_TRUE(server_.WaitForRequests(1));
  const Message sent = server_.Requests()[0].message;
  EXPECT_TRUE(IsReportIdForm(sent.reportId)) << sent.reportId;
  EXPECT_EQ(Blob2(sent), "while locked");
  ASSERT_TRUE(WaitUntil([&] { return dir_.Names().size() == 2 && List().empty(); })) << List();
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"ri_LOCK", "ri_REPORTS"}));
}

TEST_F(ReportLoadingTest, AnAcknowledgementMetByAForeignLockIsAppliedOnceItIsFree) {
  const std::vector<std::string> stored = StoreMany(1);
  std::mutex mu;
  std::unique_ptr<ForeignLock> other;
  server_.SetResponder([&](const Message& request) {
    // The lock is taken elsewhere between the send and the reply.
    std::lock_guard<std::mutex> hold(mu);
    if (other == nullptr) other = std::make_unique<ForeignLock>(dir_);
    return Acknowledge(request.reportId);
  });
  ASSERT_TRUE(StartHandler());
  ASSERT_TRUE(WaitUntil([&] { return handler_.LockTimeoutsForTesting() >= 1; }));
  EXPECT_EQ(List(), stored[0] + "\n");
  server_.SetResponder([](const Message& request) { return Acknowledge(request.reportId); });
  {
    std::lock_guard<std::mutex> hold(mu);
    other->Release();
  }
  ASSERT_TRUE(WaitUntil([&] { return List().empty(); })) << List();
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"ri_LOCK", "ri_REPORTS"}));
}

// Another process (a second game instance) that stalls while it holds the
// report lock: Start, AddReport and Stop keep their bounds, and the report
// taken over meanwhile is stamped and sent once the lock is free.
TEST_F(ReportLoadingTest, AnotherProcessHoldingTheLockStallsNeitherStartNorStopAndLosesNoReport) {
  AcknowledgeEvery();
  TestFolder progress;
  Write(progress.File("passphrase"), kPhrase);
  const std::string command =
      ChildProgram() + " " + dir_.folder() + " " + progress.folder() + " hold 4";
  ASSERT_EQ((ChildProgram() + dir_.folder() + progress.folder()).find(' '), std::string::npos);
  int other_status = -1;
  std::thread other([&] { other_status = std::system(command.c_str()); });
  ASSERT_TRUE(WaitUntil([&] { return Contents(progress.File("held")) == "held\n"; }));

  const double startMs = MillisecondsOf([&] { ASSERT_TRUE(StartHandler()); });
  const double addMs = MillisecondsOf([&] { handler_.AddReport(NewReport("meanwhile")); });
  const double stopMs = MillisecondsOf([&] { handler_.Stop(); });
  std::printf("lock held by another process: Start %.1f ms, AddReport %.1f ms, Stop %.1f ms\n",
              startMs, addMs, stopMs);
  EXPECT_LT(startMs, 500);
  EXPECT_LT(addMs + stopMs, 5000);  // about the 1 s and 0.2 s bounds
  EXPECT_TRUE(server_.Requests().empty());
  other.join();
  ASSERT_EQ(other_status, 0) << command;

  ASSERT_TRUE(StartHandler());
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_EQ(Blob2(server_.Requests()[0].message), "meanwhile");
  ASSERT_TRUE(WaitUntil([&] { return dir_.Names().size() == 2 && List().empty(); })) << List();
}

}  // namespace
}  // namespace ADE
