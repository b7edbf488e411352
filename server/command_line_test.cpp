#include "server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AdServer {
namespace {

TEST(CommandLineTest, ServeTakesItsOptionsAndDefaultsToPort9901) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--zone", "z", "--banners", "b", "--db", "d"}, &line, &error));
  EXPECT_EQ(line.action, CommandLine::Action::kServe);
  EXPECT_EQ(line.server.port, 9901);
  EXPECT_EQ(line.server.PerPeerCap(), 1024u);  // a quarter of the 4096 connections
  EXPECT_TRUE(line.LogRequests());
  ASSERT_TRUE(ParseCommandLine({"--zone",
                                "z",
                                "--banners",
                                "b",
                                "--db",
                                "d",
                                "--port",
                                "0",
                                "--request-timeout",
                                "300",
                                "--max-connections",
                                "7",
                                "--max-request-bytes",
                                "4096",
                                "--passphrase-file",
                                "f",
                                "--max-connections-per-peer",
                                "0",
                                "--log-requests",
                                "off",
                                "--name",
                                "front-1"},
                               &line, &error));
  EXPECT_EQ(line.server.port, 0);
  EXPECT_EQ(line.server.request_timeout_ms, 300u);
  EXPECT_EQ(line.server.max_connections, 7u);
  EXPECT_EQ(line.server.max_request_bytes, 4096u);
  EXPECT_EQ(line.server.PerPeerCap(), 0u);
  EXPECT_EQ(line.pass_phrase_file, "f");
  EXPECT_FALSE(line.LogRequests());
  EXPECT_EQ(line.name, "front-1");
  ASSERT_TRUE(ParseCommandLine({"reports", "--db", "d", "--csv"}, &line, &error));
  EXPECT_EQ(line.action, CommandLine::Action::kReports);
  EXPECT_TRUE(line.csv);
}

TEST(CommandLineTest, RefusesBadLinesAndNeverTakesThePassPhrase) {
  const std::vector<std::vector<std::string>> bad = {
      {"--zone", "z", "--banners", "b"},  // no database
      {"--db", "d"},                      // no zone, no banners
      {"--zone", "z", "--banners", "b", "--db", "d", "--port", "70000"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--port", "12x"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--colour", "red"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--port"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--max-request-bytes", "67108865"},
      {"reports", "--db", "d", "--zone", "z"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--passphrase", "secret"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--passphrase=secret"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--log-requests", "no"}};
  for (const auto& args : bad) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, &line, &error)) << args.back();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace AdServer
