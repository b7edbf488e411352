#include "server/core/ad_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "server/core/reply_frame.h"
#include "tests/support/raw_peer.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"
#include "transport/testing/encrypted_frames.h"

namespace AdServer {
namespace {

std::string ZoneRequestFrame() {
  ADE::Message m(ADE::kZoneKind, "", "APP", ADE::kProtocolVersion);
  m.zone = "Z";
  std::string bytes;
  m.SerializeTo(bytes);
  return Transport::test::EncryptedFrame(bytes);
}

std::string FileRequestFrame(const std::string& name) {
  ADE::Message m(ADE::kFileKind, "", "APP", ADE::kProtocolVersion);
  m.contentName = name;
  std::string bytes;
  m.SerializeTo(bytes);
  return Transport::test::EncryptedFrame(bytes);
}

std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fileno(file), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Each connection's record is found by its transport pipe when the peer
// closes. The fault this guards against: the wrong record (one already
// gone, or another connection's) taken for it, which shows as open
// connections that never drop, records never released, or a close before a
// request logged for a connection that had its reply. The second round
// runs on transport pipes made where the first round's were freed.
TEST(AdPortTest, EachConnectionClosedByItsPeerIsGoneOnceAndItsRecordReleased) {
  Transport::SetPassPhrase("ad port test phrase");
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  constexpr int kConnections = 40;
  constexpr int kRounds = 2;
  {
    const ZoneTable zones;
    RequestHandler handler(&zones, "", nullptr, 1024);
    RequestLog log(fileno(file));
    ServerOptions options;
    options.port = 0;
    options.max_connections_per_peer = 0;
    AdPort server(&handler, &log, options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string request = ZoneRequestFrame();
    for (int round = 0; round < kRounds; ++round) {
      std::vector<QuibexTest::RawSocket> peers;
      for (int i = 0; i < kConnections; ++i) {
        peers.push_back(QuibexTest::RawConnect(server.port()));
        ASSERT_TRUE(peers.back().valid()) << i;
      }
      // Every other connection has its reply before its peer closes.
      for (int i = 0; i < kConnections; i += 2) {
        ASSERT_TRUE(peers[i].Write(request)) << i;
        EXPECT_EQ(peers[i].Read(4).size(), 4u) << i;
      }
      EXPECT_TRUE(QuibexTest::WaitUntil([&] { return server.OpenConnections() == kConnections; }))
          << server.OpenConnections();
      peers.clear();
      EXPECT_TRUE(QuibexTest::WaitUntil([&] {
        return server.OpenConnections() == 0 && server.ConnectionCountForTesting() == 0;
      })) << server.OpenConnections()
          << " open, " << server.ConnectionCountForTesting() << " records";
    }
    server.Stop();
  }  // the log is written once it is gone
  const std::string text = ReadAll(file);
  std::fclose(file);
  EXPECT_EQ(Occurrences(text, "closed by the peer before a request"),
            static_cast<std::size_t>(kRounds * kConnections / 2))
      << text;
  EXPECT_EQ(Occurrences(text, " kind=2 "), static_cast<std::size_t>(kRounds * kConnections / 2))
      << text;
}

// What a peer does after its request, while the request is handled: a zone
// request is answered on the loop at once, a banner read from the folder
// on a worker thread, so that the peer's next bytes arrive while the reply
// is still being made. The connection is read all along; the faults this
// guards against: a peer that shuts its side after its request losing its
// reply, and a second request slipping through.
struct AfterRequestCase {
  const char* name;
  bool file;           // the banner request (on a worker) rather than the zone request
  bool second;         // sends a second request with the first
  bool shut;           // shuts its sending side after the request(s)
  const char* logged;  // in the log once the connection is gone
};

void PrintTo(const AfterRequestCase& c, std::ostream* os) { *os << c.name; }

class AdPortAfterRequestTest : public ::testing::TestWithParam<AfterRequestCase> {};

TEST_P(AdPortAfterRequestTest, TheReplyGoesWholeAndThenTheConnectionCloses) {
  const AfterRequestCase& t = GetParam();
  Transport::SetPassPhrase("ad port test phrase");
  QuibexTest::TestFolder banners;
  const std::string banner(100000, 'b');
  std::ofstream(banners.File("b.gif"), std::ios::binary) << banner;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    const ZoneTable zones;
    RequestHandler handler(&zones, banners.folder(), nullptr, 1 << 20);
    RequestLog log(fileno(file));
    ServerOptions options;
    options.port = 0;
    AdPort server(&handler, &log, options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string request = t.file ? FileRequestFrame("b.gif") : ZoneRequestFrame();
    QuibexTest::RawSocket peer = QuibexTest::RawConnect(server.port());
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(peer.Write(t.second ? request + request : request));
    if (t.shut) platform::SocketShutdown(peer.get(), platform::kShutdownSend);
    std::string reply;
    EXPECT_TRUE(peer.SeesClose(&reply));
    if (t.file) {
      EXPECT_EQ(reply, *FileReplyFrame("b.gif", banner));
    } else {
      ASSERT_GE(reply.size(), 4u);
      const auto* b = reinterpret_cast<const unsigned char*>(reply.data());
      EXPECT_EQ(reply.size(), 4u + (b[0] | b[1] << 8 | b[2] << 16 | std::size_t{b[3]} << 24));
    }
    EXPECT_TRUE(QuibexTest::WaitUntil([&] { return server.ConnectionCountForTesting() == 0; }));
    server.Stop();
  }
  const std::string text = ReadAll(file);
  std::fclose(file);
  EXPECT_EQ(Occurrences(text, t.file ? " kind=6 " : " kind=2 "), 1u) << text;
  EXPECT_EQ(Occurrences(text, "not sent"), 0u) << text;
  if (*t.logged != '\0') {
    EXPECT_EQ(Occurrences(text, t.logged), 1u) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, AdPortAfterRequestTest,
    ::testing::Values(
        AfterRequestCase{"ZoneThenShut", false, false, true, ""},
        AfterRequestCase{"FileThenShut", true, false, true, ""},
        AfterRequestCase{"ZoneTwice", false, true, false, "refused: a second request"},
        AfterRequestCase{"FileTwice", true, true, false, "refused: a second request"},
        AfterRequestCase{"FileTwiceThenShut", true, true, true, "refused: a second request"}),
    [](const ::testing::TestParamInfo<AfterRequestCase>& info) { return info.param.name; });

}  // namespace
}  // namespace AdServer
