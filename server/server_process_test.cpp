// The built quibex-server, started as a process on an ephemeral port and
// driven over loopback with the transport client and with raw sockets.
#include "server/testing/server_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "net/pipe.h"
#include "net/service.h"
#include "server/store/report_store.h"
#include "tests/support/raw_peer.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "transport/client.h"
#include "transport/service.h"
#include "transport/testing/encrypted_frames.h"

namespace AdServer {
namespace {

using QuibexTest::LengthField;
using QuibexTest::RawSocket;
using test::Exchange;
using test::RunToEnd;
using test::ServerProcess;
using Transport::test::EncryptedFrame;

const char kPhrase[] = "server process test phrase";
const char kBanner[] = "GIF89a\x01\x02 the banner's bytes";
const char kZone[] = "DUNVIKCOMMON_MAINZONE";

const char kZoneFile[] =
    "[banner]\n"
    "zone = DUNVIKCOMMON_MAINZONE\n"
    "place = DUNVIK_MAINZONE_PAIDGAME_BEFORE\n"
    "content = paid.gif\n"
    "min_fraction = 0.5\n"
    "min_size_ratio = 0.25\n"
    "start = 01.01.2009 00:00:00\n"
    "end = 31.12.2099 23:59:59\n"
    "[banner]\n"
    "zone = DUNVIKCOMMON_MAINZONE\n"
    "place = DUNVIK_MAINZONE_FREEGAME_AFTER\n"
    "content = free.gif\n"
    "start = 01.01.2009\n"
    "end = 31.12.2099\n";

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

ADE::Message Request(std::int32_t kind) {
  return ADE::Message(kind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
}

ADE::Message ZoneRequest() {
  ADE::Message m = Request(ADE::kZoneKind);
  m.zone = kZone;
  return m;
}

ADE::Message FileRequest(const std::string& name) {
  ADE::Message m = Request(ADE::kFileKind);
  m.placeId = "DUNVIK_MAINZONE_PAIDGAME_BEFORE";
  m.contentName = name;
  return m;
}

ADE::Message Report(const std::string& report_id, const std::string& display_ms) {
  ADE::Message m = Request(ADE::kReportKind);
  m.reportId = report_id;
  m.sentTime = "2009.3.5 7:4:9";
  ADE::DisplayReport line;
  line.placeId = "DUNVIK_MAINZONE_PAIDGAME_BEFORE";
  line.contentName = "paid.gif";
  line.averageFraction = "0.75";
  line.averageSizeRatio = "0.5";
  line.displayTime = display_ms;
  line.reportTime = "2009.3.5 7:4:9";
  line.applicationId = "DUNVIKCOMMON";
  m.AppendDisplayReport(line);
  m.SetBlob2("client data", 11);
  return m;
}

// The client side of one exchange through the transport client: it takes
// the connection's pipe and the first message that arrives on it.
class OneReply : public Transport::IConnectionHandler, public Transport::IHandler {
 public:
  void OnConnected(Transport::IPipe* pipe) override {
    pipe->SetHandler(this);
    std::lock_guard<std::mutex> lock(mutex_);
    pipe_ = pipe;
    changed_.notify_all();
  }
  void OnDisconnected(Transport::IPipe* /*pipe*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe_ = nullptr;
  }
  void OnConnectFailed() override {}
  void OnMessage(const void* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!replied_) reply_.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
    replied_ = true;
    changed_.notify_all();
  }
  Transport::IPipe* WaitForPipe() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, QuibexTest::kPatience, [this] { return pipe_ != nullptr; });
    return pipe_;
  }
  bool WaitForReply(std::string* reply) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, QuibexTest::kPatience, [this] { return replied_; })) return false;
    *reply = reply_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Transport::IPipe* pipe_ = nullptr;
  bool replied_ = false;
  std::string reply_;
};

// One request through the landed transport client, as the engine makes it:
// connect, wait for the connection, send one message, wait for one reply.
bool TransportExchange(std::uint16_t port, const std::string& request, std::string* reply) {
  NET::Service network;
  Transport::Service transport;
  if (!network.Init() || !transport.Init(&network)) return false;
  OneReply handler;
  Transport::IClient* client = transport.CreateClient();
  bool ok = client != nullptr;
  if (ok) {
    client->SetHandler(&handler);
    ok = client->Start("127.0.0.1", port);
  }
  Transport::IPipe* pipe = ok ? handler.WaitForPipe() : nullptr;
  if (pipe != nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(test::kEnginePauseMs));
    // The pipe stays valid until the client is stopped or OnDisconnected.
    ok = pipe->Send(request.data(), static_cast<int>(request.size())) ==
             static_cast<int>(request.size()) &&
         handler.WaitForReply(reply);
  } else {
    ok = false;
  }
  if (client != nullptr) transport.DestroyClient(client);
  transport.Shutdown();
  network.Shutdown();
  return ok;
}

// Bounds the waits on the server process's descriptors and threads:
// generously, for a thousand connections under a sanitizer on a busy machine.
constexpr std::chrono::milliseconds kServerPatience = 4 * QuibexTest::kPatience;

// A raw connection that speaks as late as the engine does (kEnginePauseMs).
RawSocket RawConnect(std::uint16_t port) {
  RawSocket s = QuibexTest::RawConnect(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(test::kEnginePauseMs));
  return s;
}

class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transport::SetPassPhrase(kPhrase);
    ASSERT_TRUE(platform::SocketStartup());
    std::filesystem::create_directory(banners_);
    std::ofstream(banners_ + "/paid.gif", std::ios::binary) << std::string(kBanner);
    std::ofstream(folder_.File("secret"), std::ios::binary) << "outside";
    std::ofstream(folder_.File("zone.ini"), std::ios::binary) << kZoneFile;
  }
  void TearDown() override {
    platform::SocketCleanup();
    Transport::ClearPassPhrase();
  }

  void StartServer(std::vector<std::string> extra = {}) { StartServerUnder({}, std::move(extra)); }

  // Starts it through `wrapper` (a program and its arguments, which then
  // runs the server), such as prlimit.
  void StartServerUnder(std::vector<std::string> wrapper, std::vector<std::string> extra) {
    std::vector<std::string> args = {
        "--port",   "0",    "--zone",  folder_.File("zone.ini"), "--banners",
        banners_,   "--db", database_, "--request-timeout",      "500",
        "--linger", "500"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string program = QUIBEX_SERVER_PATH;
    if (!wrapper.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
      program = wrapper[0];
    }
    std::string error;
    ASSERT_TRUE(server_.Start(program, args, kPhrase, folder_.File("server.log"), &error)) << error;
  }

  // The zone reply of a fresh connection: the server still serves.
  void ExpectServing() {
    std::string reply;
    ASSERT_TRUE(Exchange(server_.port(), Bytes(ZoneRequest()), &reply)) << server_.Log();
    const ADE::Message m(reply.data(), static_cast<int>(reply.size()));
    EXPECT_EQ(m.kind, ADE::kZoneKind);
    EXPECT_EQ(m.bannerItems.size(), 2u);
  }

  // The server's log once it holds each of `texts`, or after kServerPatience:
  // its lines are written by a thread of their own, after the reply went.
  std::string LogWith(std::initializer_list<const char*> texts) {
    std::string log;
    QuibexTest::WaitUntil(
        [&] {
          log = server_.Log();
          for (const char* text : texts) {
            if (log.find(text) == std::string::npos) return false;
          }
          return true;
        },
        kServerPatience);
    return log;
  }

  std::string ReportsCsv() {
    std::string out;
    EXPECT_EQ(RunToEnd(QUIBEX_SERVER_PATH, {"reports", "--db", database_, "--csv"}, kPhrase, &out),
              0);
    return out;
  }

  QuibexTest::TestFolder folder_;
  const std::string banners_ = folder_.File("banners");
  const std::string database_ = folder_.File("reports.db");
  ServerProcess server_;
};

TEST_F(ServerProcessTest, TransportClientGetsTheZoneFileItemsAndTheBannerBytes) {
  StartServer();
  std::string reply;
  ASSERT_TRUE(TransportExchange(server_.port(), Bytes(ZoneRequest()), &reply));
  const ADE::Message zone(reply.data(), static_cast<int>(reply.size()));
  EXPECT_EQ(zone.kind, ADE::kZoneKind);
  EXPECT_EQ(zone.zone, kZone);
  ASSERT_EQ(zone.bannerItems.size(), 2u);
  EXPECT_EQ(zone.bannerItems[0].placeId, "DUNVIK_MAINZONE_PAIDGAME_BEFORE");
  EXPECT_EQ(zone.bannerItems[0].contentName, "paid.gif");
  EXPECT_EQ(zone.bannerItems[0].minFraction, "0.5");
  EXPECT_EQ(zone.bannerItems[0].minSizeRatio, "0.25");
  EXPECT_EQ(zone.bannerItems[0].startTime, "01.01.2009 00:00:00");
  EXPECT_EQ(zone.bannerItems[0].endTime, "31.12.2099 23:59:59");
  EXPECT_EQ(zone.bannerItems[1].endTime, "31.12.2099 00:00:00");

  ASSERT_TRUE(TransportExchange(server_.port(), Bytes(FileRequest("paid.gif")), &reply));
  const ADE::Message file(reply.data(), static_cast<int>(reply.size()));
  EXPECT_EQ(file.kind, ADE::kFileKind);
  EXPECT_EQ(file.contentName, "paid.gif");
  EXPECT_EQ(std::string(file.blob1.begin(), file.blob1.end()), kBanner);

  const std::string log = LogWith({"127.0.0.1 kind=2 name=\"DUNVIKCOMMON_MAINZONE\" items=2",
                                   "127.0.0.1 kind=6 name=\"paid.gif\" bytes=27"});
  EXPECT_NE(log.find("127.0.0.1 kind=2 name=\"DUNVIKCOMMON_MAINZONE\" items=2"), std::string::npos)
      << log;
  EXPECT_NE(log.find("127.0.0.1 kind=6 name=\"paid.gif\" bytes=27"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPhrase), std::string::npos);
}

TEST_F(ServerProcessTest, ReportIsAcknowledgedAndADuplicateIsRecordedOnce) {
  StartServer();
  const ADE::Message report = Report("200935749123", "3000");
  std::string reply;
  ASSERT_TRUE(TransportExchange(server_.port(), Bytes(report), &reply));
  EXPECT_EQ(ADE::Message(reply.data(), static_cast<int>(reply.size())).reportId, "200935749123");
  // The resend after a lost reply: the same bytes, acknowledged again.
  ASSERT_TRUE(Exchange(server_.port(), Bytes(report), &reply));
  EXPECT_EQ(ADE::Message(reply.data(), static_cast<int>(reply.size())).reportId, "200935749123");
  // Another client's report of the same millisecond is a report of its own.
  ASSERT_TRUE(Exchange(server_.port(), Bytes(Report("200935749123", "1000")), &reply));
  // A display time that is no unsigned 32-bit count is recorded, not counted.
  ASSERT_TRUE(Exchange(server_.port(), Bytes(Report("200935749124", "-2147483648")), &reply));

  EXPECT_EQ(ReportsCsv(),
            "place,content,count,total_display_ms,average_fraction,average_size_ratio,left_out\n"
            "DUNVIK_MAINZONE_PAIDGAME_BEFORE,paid.gif,2,4000,0.75,0.5,1\n");
  std::string table;
  ASSERT_EQ(RunToEnd(QUIBEX_SERVER_PATH, {"reports", "--db", database_}, kPhrase, &table), 0);
  EXPECT_NE(table.find("DUNVIK_MAINZONE_PAIDGAME_BEFORE  paid.gif      2              4000"),
            std::string::npos)
      << table;
  const std::string log = LogWith({"kind=3 name=\"200935749123\" recorded displays=1",
                                   "kind=3 name=\"200935749123\" duplicate, recorded before"});
  EXPECT_NE(log.find("kind=3 name=\"200935749123\" recorded displays=1"), std::string::npos);
  EXPECT_NE(log.find("kind=3 name=\"200935749123\" duplicate, recorded before"), std::string::npos);
}

struct BadInput {
  const char* name;
  std::string bytes;  // sent on a fresh connection, which must then be closed
};

std::vector<BadInput> BadInputs() {
  ADE::Message old_version(ADE::kZoneKind, "", "DUNVIKCOMMON", "1.2");
  old_version.zone = kZone;
  ADE::Message empty_report = Request(ADE::kReportKind);
  empty_report.reportId = "1";
  std::vector<BadInput> cases = {
      {"garbage", EncryptedFrame("this is no message of the protocol")},
      {"other_version", EncryptedFrame(Bytes(old_version))},
      {"unknown_kind", EncryptedFrame(Bytes(Request(9)))},
      {"report_without_displays", EncryptedFrame(Bytes(empty_report))},
      {"parent_folder_name", EncryptedFrame(Bytes(FileRequest("../secret")))},
      {"absolute_name", EncryptedFrame(Bytes(FileRequest("/etc/passwd")))},
      {"backslash_name", EncryptedFrame(Bytes(FileRequest("..\\secret")))},
      {"frame_above_the_limit", LengthField(NET::kMaxFrameLength + 1) + "xyz"},
      {"nothing_at_all", ""},
      {"half_a_frame", LengthField(100) + "0123456789"},
      {"second_request",
       EncryptedFrame(Bytes(ZoneRequest())) + EncryptedFrame(Bytes(ZoneRequest()))},
  };
  // The same zone request under another pass phrase.
  Transport::SetPassPhrase("a wrong pass phrase");
  cases.push_back({"wrong_pass_phrase", EncryptedFrame(Bytes(ZoneRequest()))});
  Transport::SetPassPhrase(kPhrase);
  return cases;
}

TEST_F(ServerProcessTest, EveryBadInputEndsInAClosedConnectionAndTheServerServesOn) {
  StartServer();
  for (const BadInput& bad : BadInputs()) {
    SCOPED_TRACE(bad.name);
    RawSocket peer = RawConnect(server_.port());
    ASSERT_TRUE(peer.valid());
    if (!bad.bytes.empty()) {
      ASSERT_TRUE(peer.Write(bad.bytes));
    }
    std::string before;
    EXPECT_TRUE(peer.SeesClose(&before));
    if (std::string(bad.name) == "second_request") {
      EXPECT_FALSE(before.empty());  // the first request was answered
    } else {
      EXPECT_TRUE(before.empty());
    }
    ExpectServing();
  }
  EXPECT_TRUE(server_.Running());
  const std::string log =
      LogWith({"name=\"../secret\" refused: not a plain file name",
               "refused: a second request on one connection", "closed: no request within 500 ms"});
  EXPECT_NE(log.find("name=\"../secret\" refused: not a plain file name"), std::string::npos);
  EXPECT_NE(log.find("refused: a second request on one connection"), std::string::npos);
  EXPECT_NE(log.find("closed: no request within 500 ms"), std::string::npos);
  EXPECT_EQ(log.find("outside"), std::string::npos);
}

TEST_F(ServerProcessTest, AThousandIdleConnectionsAtOnceAreClosedAndTheServerServesOn) {
  // This process holds the thousand client ends.
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 1200) GTEST_SKIP() << "fewer than 1200 descriptors allowed";
  // Long enough for all thousand to be connected at once under a sanitizer.
  StartServer({"--request-timeout", "8000"});
  std::vector<RawSocket> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(QuibexTest::RawConnect(server_.port()));  // never speaks: no pause
    ASSERT_TRUE(idle.back().valid()) << i;
  }
  // Until the server has accepted them all, a new connection waits behind
  // them in the queue of pending connections.
  EXPECT_TRUE(
      QuibexTest::WaitUntil([&] { return server_.OpenDescriptors() >= 1000; }, kServerPatience))
      << server_.OpenDescriptors();
  ExpectServing();
  for (std::size_t i = 0; i < idle.size(); i += 97) {
    EXPECT_TRUE(idle[i].SeesClose()) << i;
  }
  // Every one of them is closed and its descriptor given back.
  EXPECT_TRUE(
      QuibexTest::WaitUntil([&] { return server_.OpenDescriptors() < 100; }, kServerPatience))
      << server_.OpenDescriptors();
  ExpectServing();
  EXPECT_TRUE(server_.Running());
}

// Sends a zone request on `s` and reads the reply's length: whether the
// server answered on this connection.
bool AnswersOn(const RawSocket& s) {
  if (!s.Write(EncryptedFrame(Bytes(ZoneRequest())))) return false;
  return s.Read(4).size() == 4;
}

constexpr std::uint32_t kLoopback1 = 0x7F000001;  // 127.0.0.1
constexpr std::uint32_t kLoopback2 = 0x7F000002;  // 127.0.0.2

// The fault: one peer holding idle connections up to the total cap kept
// every other client out.
TEST_F(ServerProcessTest, APeerAtItsCapIsRefusedWhileAnotherPeerIsServed) {
  // A per-peer cap of 2, a quarter of the 8 connections.
  StartServer({"--max-connections", "8", "--request-timeout", "60000", "--linger", "60000"});
  std::vector<RawSocket> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(QuibexTest::RawConnectFrom(kLoopback1, server_.port()));
    ASSERT_TRUE(held.back().valid()) << i;
  }
  for (std::size_t i = 2; i < held.size(); ++i) EXPECT_TRUE(held[i].SeesClose()) << i;
  std::string reply;
  EXPECT_TRUE(Exchange(server_.port(), Bytes(ZoneRequest()), &reply, 15000, test::kEnginePauseMs,
                       nullptr, kLoopback2));
  // The first two of the busy peer were taken and are served.
  EXPECT_TRUE(AnswersOn(held[0]));
  EXPECT_TRUE(AnswersOn(held[1]));
  const char kRefused[] = "127.0.0.1 kind=- refused: too many connections from this address";
  EXPECT_NE(LogWith({kRefused}).find(kRefused), std::string::npos);
}

// A PROXY header (version 2): PROXY over IPv4 from `client`, or LOCAL.
std::string ProxyHeaderBytes(std::uint32_t client, bool local = false) {
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  h += local ? '\x20' : '\x21';
  h += local ? '\x00' : '\x11';
  const std::string entry("\x04\x00\x02ok", 5);  // an entry after the addresses, skipped
  const std::size_t length = local ? 0 : 12 + entry.size();
  h += static_cast<char>(length >> 8);
  h += static_cast<char>(length & 0xFF);
  if (local) return h;
  for (const std::uint32_t address : {client, std::uint32_t{0x7F000001}}) {
    for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>(address >> shift);
  }
  return h + std::string("\x30\x39\x26\xad", 4) + entry;
}

// The peers the database holds, in the order their reports came.
std::vector<std::string> StoredPeers(const std::string& database) {
  std::vector<std::string> peers;
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT peer FROM report_messages ORDER BY received_at", -1, &select,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      peers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return peers;
}

// The fault: behind the balancer every stored peer was the balancer's
// address, and one client could hold the balancer's whole per-peer share.
TEST_F(ServerProcessTest, BehindABalancerThePeerIsTheClientOfItsProxyHeader) {
  // From 127.0.0.1 only; a per-peer cap of 2, a quarter of the 8 connections.
  StartServer({"--proxy-protocol", "--max-connections", "8", "--request-timeout", "60000",
               "--linger", "60000"});
  const std::string zone = EncryptedFrame(Bytes(ZoneRequest()));
  struct Case {
    const char* what;
    std::uint32_t from;
    std::string bytes;
    bool answered;
  } cases[] = {
      {"a report through the balancer", kLoopback1,
       ProxyHeaderBytes(0x0A010203) + EncryptedFrame(Bytes(Report("7", "3000"))), true},
      {"the balancer's health check (LOCAL)", kLoopback1, ProxyHeaderBytes(0, true) + zone, true},
      {"the balancer's address without a header", kLoopback1, zone, false},
      {"a header from an address not trusted", kLoopback2, ProxyHeaderBytes(0x0A010203) + zone,
       false},
      {"a direct client from elsewhere", kLoopback2, zone, true},
  };
  for (const Case& c : cases) {
    RawSocket s = QuibexTest::RawConnectFrom(c.from, server_.port());
    ASSERT_TRUE(s.valid()) << c.what;
    ASSERT_TRUE(s.Write(c.bytes)) << c.what;
    if (c.answered) {
      EXPECT_EQ(s.Read(4).size(), 4u) << c.what;
    } else {
      EXPECT_TRUE(s.SeesClose()) << c.what;
    }
  }
  EXPECT_EQ(StoredPeers(database_), std::vector<std::string>{"10.1.2.3"});

  // The cap counts the client's address, once its header is read: two held
  // for 10.9.9.9 (answered, so their headers were read, and kept open by
  // the linger time), a third refused, another client served.
  std::vector<RawSocket> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(QuibexTest::RawConnectFrom(kLoopback1, server_.port()));
    ASSERT_TRUE(held.back().Write(ProxyHeaderBytes(0x0A090909) + zone)) << i;
    ASSERT_EQ(held.back().Read(4).size(), 4u) << i;
  }
  RawSocket third = QuibexTest::RawConnectFrom(kLoopback1, server_.port());
  ASSERT_TRUE(third.Write(ProxyHeaderBytes(0x0A090909) + zone));
  EXPECT_TRUE(third.SeesClose());
  RawSocket other = QuibexTest::RawConnectFrom(kLoopback1, server_.port());
  ASSERT_TRUE(other.Write(ProxyHeaderBytes(0x0A090908) + zone));
  EXPECT_EQ(other.Read(4).size(), 4u);

  const char* const lines[] = {
      "10.1.2.3 kind=3 name=\"7\" recorded displays=1",
      "127.0.0.1 kind=- refused: no valid PROXY header from the load balancer",
      "127.0.0.2 kind=- refused: a PROXY header from an address not in --proxy-protocol-from",
      "10.9.9.9 kind=- refused: too many connections from this address"};
  const std::string log = LogWith({lines[0], lines[1], lines[2], lines[3]});
  for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ServerProcessTest, AProxyHeaderOnAPortThatExpectsNoneIsRefused) {
  StartServer();
  RawSocket s = QuibexTest::RawConnectFrom(kLoopback1, server_.port());
  ASSERT_TRUE(s.Write(ProxyHeaderBytes(0x0A010203) + EncryptedFrame(Bytes(ZoneRequest()))));
  EXPECT_TRUE(s.SeesClose());
  const char kRefused[] = "127.0.0.1 kind=- refused: a PROXY header on a port that expects none";
  EXPECT_NE(LogWith({kRefused}).find(kRefused), std::string::npos);
}

// The fault: at the total cap every new connection was refused, whatever
// the connections held were doing.
TEST_F(ServerProcessTest, AtTheTotalCapTheOldestConnectionWithoutARequestMakesRoom) {
  StartServer({"--max-connections", "3", "--max-connections-per-peer", "0", "--request-timeout",
               "60000", "--linger", "60000"});
  std::vector<RawSocket> held;
  for (int i = 0; i < 3; ++i) held.push_back(RawConnect(server_.port()));
  RawSocket newest = RawConnect(server_.port());
  EXPECT_TRUE(AnswersOn(newest));
  EXPECT_TRUE(held[0].SeesClose());
  EXPECT_TRUE(AnswersOn(held[1]));
  EXPECT_TRUE(AnswersOn(held[2]));
  // Every connection held has had its request: a new one is refused.
  RawSocket refused = RawConnect(server_.port());
  ASSERT_TRUE(refused.valid());
  std::string before;
  EXPECT_TRUE(refused.SeesClose(&before));
  EXPECT_TRUE(before.empty());
  const std::string log = LogWith({"closed: the oldest connection without a request, to make room",
                                   "refused: too many connections\n"});
  EXPECT_NE(log.find("closed: the oldest connection without a request, to make room"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("refused: too many connections\n"), std::string::npos) << log;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The fault: one accept that failed for want of descriptors closed the
// listening socket for good; the server ran on, said nothing and refused
// every client from then on.
TEST_F(ServerProcessTest, UsedUpDescriptorsDelayClientsButDoNotEndTheListening) {
#ifdef __SANITIZE_ADDRESS__
  // The undefined-behaviour checker probes memory through a new pipe, which
  // a process out of descriptors cannot make: it then reports false errors.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  const char kPrlimit[] = "/usr/bin/prlimit";
  if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "no " << kPrlimit;
  constexpr int kLimit = 64;
  // Idle connections are held until the test lets them go.
  StartServerUnder({kPrlimit, "--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit)},
                   {"--request-timeout", "60000"});
  std::vector<RawSocket> idle;
  for (int i = 0; i < 2 * kLimit; ++i) {
    idle.push_back(QuibexTest::RawConnect(server_.port()));
    ASSERT_TRUE(idle.back().valid()) << i;
  }
  ASSERT_TRUE(
      QuibexTest::WaitUntil([&] { return server_.OpenDescriptors() >= kLimit; }, kServerPatience))
      << server_.OpenDescriptors();
  // Long enough to meet the limit in several accepts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  idle.clear();
  ExpectServing();
  EXPECT_TRUE(server_.Running());
  // The operator hears of it once, and once that it has passed.
  const std::string log = LogWith({"accepting connections again"});
  EXPECT_EQ(Occurrences(log, "new connections wait: accepting fails for now (error "), 1u) << log;
  EXPECT_EQ(Occurrences(log, "accepting connections again"), 1u) << log;
  EXPECT_EQ(server_.StopWith(SIGTERM), 0);
}

// `clients` threads at once, each making `requests` zone requests one after
// another; how many were answered.
int ZoneExchanges(std::uint16_t port, int clients, int requests) {
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (int r = 0; r < requests; ++r) {
        std::string reply;
        if (Exchange(port, Bytes(ZoneRequest()), &reply, 15000, 0)) ++answered;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return answered;
}

// The faults: every request thread wrote its log line to standard error
// under one lock, so a reader that stopped reading held them all (threads
// piled up, connections were no longer closed); and once the reader had
// gone, the next line raised SIGPIPE, which ended the server.
TEST_F(ServerProcessTest, ALogReaderThatStopsReadingAndThenGoesAwayCostsOnlyLogLines) {
  std::vector<std::string> args = {"--port",    "0",      "--zone", folder_.File("zone.ini"),
                                   "--banners", banners_, "--db",   database_,
                                   "--linger",  "200"};
  std::string error;
  ASSERT_TRUE(server_.StartWithLogPipe(QUIBEX_SERVER_PATH, args, kPhrase, &error)) << error;
  const long threads_at_start = server_.Threads();
  // Far more lines than the pipe holds, none of them read.
  EXPECT_EQ(ZoneExchanges(server_.port(), 16, 100), 1600);
  // Every connection is closed and its thread gone, the log notwithstanding.
  EXPECT_TRUE(QuibexTest::WaitUntil([&] { return server_.Threads() <= threads_at_start + 2; },
                                    kServerPatience))
      << server_.Threads() << " threads, " << threads_at_start << " at the start";
  server_.CloseLogPipe();
  EXPECT_EQ(ZoneExchanges(server_.port(), 4, 25), 100);
  EXPECT_TRUE(server_.Running());
  EXPECT_EQ(server_.StopWith(SIGTERM), 0);
}

// The faults: a file-size limit ended the server with SIGXFSZ at its next
// write of the database, and a refused commit never said why.
TEST_F(ServerProcessTest, AFileSizeLimitRefusesReportsWithTheDatabasesReasonAndServesOn) {
  const char kPrlimit[] = "/usr/bin/prlimit";
  if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "no " << kPrlimit;
  StartServerUnder({kPrlimit, "--fsize=" + std::to_string(256 * 1024)}, {});
  const std::string client_data(60000, 'c');
  bool refused = false;
  for (int i = 0; i < 20 && !refused; ++i) {
    ADE::Message report = Report(std::to_string(1000 + i), "100");
    report.SetBlob2(client_data.data(), static_cast<int>(client_data.size()));
    std::string reply;
    refused = !Exchange(server_.port(), Bytes(report), &reply);
  }
  EXPECT_TRUE(refused) << "the database never reached the limit";
  ASSERT_TRUE(server_.Running());
  ExpectServing();
  const std::string log = LogWith({"refused: the report store did not commit: "});
  EXPECT_NE(log.find("refused: the report store did not commit: "), std::string::npos) << log;
  EXPECT_EQ(log.find("did not commit: \n"), std::string::npos) << log;
}

// Runs the built server as another user when this test runs as root (for
// whom every file is writable), otherwise as is.
std::vector<std::string> AsAnotherUserIfRoot(std::vector<std::string> command) {
  if (geteuid() != 0) return command;
  command.insert(command.begin(),
                 {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return command;
}

// The fault: on a database that it could not write, the server started,
// served zones and refused every report with the words of a full disk.
TEST_F(ServerProcessTest, ADatabaseOrFolderItMayNotWriteEndsTheStartWithTheReason) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  struct Case {
    const char* name;
    bool folder_writable;
    const char* expected;
  };
  const Case cases[] = {
      {"read_only_folder", false, "cannot write in the folder "},
      {"read_only_file", true, "cannot write the database "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = folder_.File(c.name);
    const std::string database = folder + "/reports.db";
    std::filesystem::create_directory(folder);
    {
      std::string error;
      ASSERT_NE(ReportStore::Open(database, &error), nullptr) << error;
    }
    // Only the folder, or only the file, is the server's to write.
    namespace fs = std::filesystem;
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    if (geteuid() == 0) {
      ASSERT_EQ(chown((c.folder_writable ? folder : database).c_str(), 65534, 65534), 0);
    } else {
      fs::permissions(c.folder_writable ? database : folder, read_only);
    }
    const std::vector<std::string> command =
        AsAnotherUserIfRoot({QUIBEX_SERVER_PATH, "--port", "0", "--zone", folder_.File("zone.ini"),
                             "--banners", banners_, "--db", database});
    std::string out, err;
    const int status =
        RunToEnd(command[0], std::vector<std::string>(command.begin() + 1, command.end()), kPhrase,
                 &out, &err);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_EQ(err.find("listening"), std::string::npos) << err;
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// A connection from 127.0.0.2 whose receive buffer is as small as the
// system allows, so that a long reply's Send blocks until the peer reads.
RawSocket SlowReaderConnect(std::uint16_t port) {
  RawSocket s(static_cast<platform::Socket>(::socket(AF_INET, SOCK_STREAM, 0)));
  if (!s.valid()) return RawSocket();
  const int fd = static_cast<int>(s.get());
  const int small = 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7F000001);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return RawSocket();
  }
  return s;
}

// The fault: a connection counted as answered, and its linger time as
// running, before its reply's Send had returned, so the sweeper closed the
// transport pipe that a slow reader's Send was still inside: it waited there
// for the Send, leaving every other connection unswept meanwhile, and then
// raced the network pipe's deletion (a crash with 200 readers at 1 KiB/s).
// The banner is far larger than both socket buffers, so the Send stays
// blocked over many sweeps past the linger time; a connection that sends
// nothing meanwhile must still be closed for its request time-out.
TEST_F(ServerProcessTest, AReaderThatStopsReadingPastTheLingerTimeHoldsUpNoOtherConnection) {
  std::ofstream(banners_ + "/big.gif", std::ios::binary) << std::string(16 << 20, 'b');
  StartServer({"--linger", "100"});
  RawSocket reader = SlowReaderConnect(server_.port());
  ASSERT_TRUE(reader.valid());
  ASSERT_TRUE(reader.Write(EncryptedFrame(Bytes(FileRequest("big.gif")))));
  ASSERT_EQ(reader.Read(4).size(), 4u) << server_.Log();  // the reply is on its way
  std::atomic<bool> reader_gone{false};
  std::thread leaving([&] {
    // Long past the idle connection's 500 ms request time-out, short of its
    // patience: the reader goes without reading the rest.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    reader_gone = true;
    reader.Reset();
  });
  RawSocket idle = QuibexTest::RawConnect(server_.port());
  EXPECT_TRUE(idle.SeesClose());
  EXPECT_FALSE(reader_gone) << "the idle connection was closed only once the reader had gone";
  leaving.join();
  ExpectServing();
  EXPECT_TRUE(server_.Running()) << server_.Log();
  const std::string log = LogWith({"big.gif"});
  EXPECT_NE(log.find("name=\"big.gif\""), std::string::npos) << log;
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
}

// The fault: a request was bounded only by the network layer's 64 MiB frame
// limit, so 20 connections sending 64 MiB of garbage each took the server
// to 2.86 GB.
TEST_F(ServerProcessTest, TwentyConnectionsWithOversizedRequestsKeepTheServerBelow256MiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory (the address sanitizer's quarantine alone is 256 MB)";
#endif
  StartServer({"--request-timeout", "10000"});
  const std::string mebibyte(1 << 20, 'g');
  std::vector<std::thread> senders;
  for (int i = 0; i < 20; ++i) {
    senders.emplace_back([&, i] {
      RawSocket s = QuibexTest::RawConnect(server_.port());
      // Half announce the network layer's limit, half a frame just above the
      // server's request limit; both send garbage until they are cut off.
      const std::uint32_t length = i % 2 == 0 ? NET::kMaxFrameLength : (1u << 20) + 1;
      if (!s.Write(LengthField(length))) return;
      for (std::uint32_t sent = 0; sent < length;
           sent += static_cast<std::uint32_t>(mebibyte.size())) {
        if (!s.Write(mebibyte.substr(0, std::min<std::size_t>(mebibyte.size(), length - sent))))
          return;
      }
      s.SeesClose();
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_LT(server_.PeakResidentKiB(), 256 * 1024);
  ExpectServing();
}

class ServerStopTest : public ServerProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServerStopTest, SignalStopsItCleanlyWithConnectionsOpen) {
  StartServer({"--request-timeout", "60000"});
  std::string reply;
  ASSERT_TRUE(Exchange(server_.port(), Bytes(Report("1", "10")), &reply));
  RawSocket idle = RawConnect(server_.port());
  RawSocket half = RawConnect(server_.port());
  ASSERT_TRUE(half.Write(LengthField(50) + "abc"));
  EXPECT_EQ(server_.StopWith(GetParam()), 0);
  EXPECT_TRUE(idle.SeesClose());
  EXPECT_TRUE(half.SeesClose());
  const std::string log = server_.Log();
  EXPECT_NE(log.find("quibex-server: stopped"), std::string::npos) << log;
  // The database was closed: its write-ahead log was folded in and removed.
  EXPECT_FALSE(std::filesystem::exists(database_ + "-wal"));
  EXPECT_NE(ReportsCsv().find(",1,10,"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerStopTest, ::testing::Values(SIGINT, SIGTERM));

// The zone items of `zone` that the server at `port` serves now.
std::vector<ADE::BannerItem> ServedItems(std::uint16_t port, const std::string& zone) {
  ADE::Message request = ZoneRequest();
  request.zone = zone;
  std::string reply;
  if (!Exchange(port, Bytes(request), &reply)) return {};
  return ADE::Message(reply.data(), static_cast<int>(reply.size())).bannerItems;
}

TEST_F(ServerProcessTest, SighupServesTheChangedZoneFileAndKeepsTheZonesWhenTheFileHasAnError) {
  StartServer();
  ASSERT_EQ(ServedItems(server_.port(), kZone).size(), 2u);
  std::ofstream(folder_.File("zone.ini"), std::ios::binary)
      << kZoneFile
      << "[banner]\nzone = DUNVIKCOMMON_MAINZONE\nplace = P3\ncontent = third.gif\n"
         "start = 01.01.2009\nend = 31.12.2099\n"
         "[banner]\nzone = OTHER\nplace = P4\ncontent = other.gif\n"
         "start = 01.01.2009\nend = 31.12.2099\n";
  ASSERT_EQ(kill(server_.pid(), SIGHUP), 0);
  const char kChanged[] =
      "SIGHUP: the zone file was read again: zones added: OTHER; changed: "
      "DUNVIKCOMMON_MAINZONE; 4 items in 2 zones";
  EXPECT_NE(LogWith({kChanged}).find(kChanged), std::string::npos) << server_.Log();
  std::vector<ADE::BannerItem> items = ServedItems(server_.port(), kZone);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].contentName, "third.gif");
  EXPECT_EQ(ServedItems(server_.port(), "OTHER").size(), 1u);

  std::ofstream(folder_.File("zone.ini"), std::ios::binary)
      << "[banner]\nzone = DUNVIKCOMMON_MAINZONE\nplace = P\ncontent = a.gif\nend = soon\n";
  ASSERT_EQ(kill(server_.pid(), SIGHUP), 0);
  const char kKept[] = "SIGHUP: the zone file is not taken, the zones served stay as they were: ";
  const std::string log = LogWith({kKept});
  ASSERT_NE(log.find(kKept), std::string::npos) << log;
  EXPECT_NE(log.find("zone.ini: line 1: end \"soon\" is not a time"), std::string::npos) << log;
  items = ServedItems(server_.port(), kZone);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].contentName, "third.gif");
  EXPECT_TRUE(server_.Running());
}

TEST_F(ServerProcessTest, RefusesToStartWithoutPassPhraseOrWithABadZoneFile) {
  std::string out;
  const std::vector<std::string> args = {"--port",    "0",      "--zone", folder_.File("zone.ini"),
                                         "--banners", banners_, "--db",   database_};
  EXPECT_EQ(RunToEnd(QUIBEX_SERVER_PATH, args, "", &out), 1);
  std::ofstream(folder_.File("zone.ini"), std::ios::binary) << "[banner]\ncolour = red\n";
  EXPECT_EQ(RunToEnd(QUIBEX_SERVER_PATH, args, kPhrase, &out), 1);
  std::vector<std::string> on_line = args;
  on_line.insert(on_line.end(), {"--passphrase", kPhrase});
  EXPECT_EQ(RunToEnd(QUIBEX_SERVER_PATH, on_line, kPhrase, &out), 2);
  EXPECT_EQ(RunToEnd(QUIBEX_SERVER_PATH, {"--help"}, kPhrase, &out), 0);
  EXPECT_NE(out.find("Usage: quibex-server"), std::string::npos);
}

TEST_F(ServerProcessTest, RefusesAPortThatIsTaken) {
  StartServer();
  std::string out;
  EXPECT_EQ(RunToEnd(QUIBEX_SERVER_PATH,
                     {"--port", std::to_string(server_.port()), "--zone", folder_.File("zone.ini"),
                      "--banners", banners_, "--db", folder_.File("other.db")},
                     kPhrase, &out),
            1);
  ExpectServing();
}

}  // namespace
}  // namespace AdServer
