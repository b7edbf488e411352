/*
 * Checks ParseHostOptions from outside: values that reach their fields, command lines that must
 * fail with a message, and the early stop at --help.
 */
#include "tools/sample_host/host_options.h"

#include <gtest/gtest.h>

namespace SampleHost {
namespace {

TEST(HostOptionsTest, ReadsEveryOptionAndKeepsDefaultsForTheRest) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(ParseHostOptions(
      {"--ini", "conf/quibex.ini", "--page", "7", "--games", "2", "--banner-time", "3",
       "--click-after", "4", "--save-banners", "out", "--plugin", "p.so", "--game-time", "0"},
      &options, &error))
      << error;
  EXPECT_EQ(options.ini, "conf/quibex.ini");
  EXPECT_EQ(options.page, 7);
  EXPECT_EQ(options.games, 2);
  EXPECT_EQ(options.banner_time_s, 3);
  EXPECT_EQ(options.click_after, 4);
  EXPECT_EQ(options.save_banners, "out");
  EXPECT_EQ(options.plugin, "p.so");
  // 0 is the lowest game time allowed, and it differs from the default of 200, so this shows that
  // the value was really read.
  EXPECT_EQ(options.game_time_ms, 0);
  // The wait and the log file were not on the command line, so they must still hold the defaults.
  EXPECT_EQ(options.banner_wait_s, 30);
  EXPECT_TRUE(options.log_file.empty());
  EXPECT_EQ(options.parse, Cli::ParseResult::kRun);
}

TEST(HostOptionsTest, RejectsBadCommandLines) {
  // Each row breaks one rule. For --games, 0 and 1001 lie just outside 1 to 1000, and 2x has a
  // digit followed by junk; the last row is too large for an int.
  const std::vector<std::vector<std::string>> cases = {
      {"--games", "0"},
      {"--games", "1001"},
      {"--games", "2x"},
      {"--banner-time", "0"},
      {"--banner-time", "101"},
      {"--click-after", "0"},
      {"--page"},
      {"--frobnicate", "1"},
      {"--passphrase", "secret"},
      {"--passphrase=secret"},
      {"--plugin", ""},
      {"--page", "99999999999"},
  };
  for (const auto& args : cases) {
    HostOptions options;
    std::string error;
    EXPECT_FALSE(ParseHostOptions(args, &options, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
    // Matters for the two passphrase rows, the value given apart and after an equals sign: the
    // error must not repeat it.
    EXPECT_EQ(error.find("secret"), std::string::npos) << "the pass phrase was echoed";
  }
}

TEST(HostOptionsTest, HelpWinsOverWhatFollows) {
  HostOptions options;
  std::string error;
  // --bogus is no known option and would fail by itself; the parse succeeds because it ends at
  // --help.
  ASSERT_TRUE(ParseHostOptions({"--help", "--bogus"}, &options, &error));
  EXPECT_EQ(options.parse, Cli::ParseResult::kHelp);
}

}  // namespace
}  // namespace SampleHost
