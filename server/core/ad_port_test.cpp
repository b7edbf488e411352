#include "server/core/ad_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "tests/support/raw_peer.h"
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
  std::rewind(file);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fileno(file), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::fclose(file);
  EXPECT_EQ(Occurrences(text, "closed by the peer before a request"),
            static_cast<std::size_t>(kRounds * kConnections / 2))
      << text;
  EXPECT_EQ(Occurrences(text, " kind=2 "), static_cast<std::size_t>(kRounds * kConnections / 2))
      << text;
}

}  // namespace
}  // namespace AdServer
