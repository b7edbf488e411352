/*
 * Exercises the argument parser through the struct it fills: serving with default and with given
 * options, the reports command, the campaign commands, and lines that must be refused. Each test
 * hands ParseCommandLine the words after the program name and then reads the fields of the
 * CommandLine. Accepted lines are compared field by field. Refused ones need only a false return
 * and some message, so the wording may change freely as long as it never repeats a pass phrase
 * given on the line.
 */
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
  // `line` is filled a second time, so port, connection limit, request logging and name get values
  // other than their defaults: an option that was read but not stored would leave the old value
  // and fail below.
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
  // A given 0 has to come through as 0. It must not be taken for "option left out", which gave the
  // derived 1024 above.
  EXPECT_EQ(line.server.PerPeerCap(), 0u);
  EXPECT_EQ(line.pass_phrase_file, "f");
  EXPECT_FALSE(line.LogRequests());
  EXPECT_EQ(line.name, "front-1");
  ASSERT_TRUE(ParseCommandLine({"reports", "--db", "d", "--csv"}, &line, &error));
  EXPECT_EQ(line.action, CommandLine::Action::kReports);
  EXPECT_TRUE(line.csv);
}

TEST(CommandLineTest, CampaignCommandsTakeTheirWordsAndOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* campaign;
    const char* name;
    const char* file;
  };
  // The last two columns are empty where the command takes no such word. The first row shows that
  // a lone "-" counts as the FILE word and not as an option, and the export row that "--db=d"
  // works like "--db" "d". ZONE is optional for "zones show", hence its two rows.
  const Case kCases[] = {
      {{"banners", "add", "a.gif", "-", "--db", "d"}, "banners add", "a.gif", "-"},
      {{"banners", "remove", "a.gif", "--db", "d"}, "banners remove", "a.gif", ""},
      {{"banners", "list", "--db", "d"}, "banners list", "", ""},
      {{"zones", "import", "f", "--banners", "b", "--db", "d"}, "zones import", "", "f"},
      {{"zones", "export", "--db=d"}, "zones export", "", ""},
      {{"zones", "set", "Z", "f", "--db", "d"}, "zones set", "Z", "f"},
      {{"zones", "show", "--db", "d"}, "zones show", "", ""},
      {{"zones", "show", "Z", "--db", "d"}, "zones show", "Z", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.campaign);
    // Declared inside the loop so that a name or file left from the row before cannot meet this
    // row's expectation.
    CommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.args, &line, &error)) << error;
    EXPECT_EQ(line.action, CommandLine::Action::kCampaign);
    EXPECT_EQ(line.campaign, c.campaign);
    EXPECT_EQ(line.campaign_name, c.name);
    EXPECT_EQ(line.campaign_file, c.file);
    EXPECT_EQ(line.database, "d");
  }
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"zones", "history", "--limit", "5", "--db", "d"}, &line, &error));
  EXPECT_EQ(line.history_limit, 5);
  // The table has no column for the banner folder, so the import line is parsed again here to
  // check it.
  ASSERT_TRUE(
      ParseCommandLine({"zones", "import", "f", "--banners", "b", "--db", "d"}, &line, &error));
  EXPECT_EQ(line.banner_folder, "b");
  // Help is accepted with neither an action nor a database, although "zones" without an action is
  // refused in the next test.
  ASSERT_TRUE(ParseCommandLine({"zones", "--help"}, &line, &error));
  EXPECT_EQ(line.parse, Cli::ParseResult::kHelp);
}

TEST(CommandLineTest, RefusesBadLinesAndNeverTakesThePassPhrase) {
  // Rows mostly take a line that would be accepted and spoil one thing, so that a refusal points
  // at one rule. Port 70000 is above 65535, and 67108865 is one byte more than 64 MiB (64 * 1024 *
  // 1024 = 67108864).
  const std::vector<std::vector<std::string>> bad = {
      {"--zone", "z", "--banners", "b"},  // no database
      {"--banners", "b", "--db", "d"},    // banners without a zone file
      {"--zone", "z", "--db", "d"},       // a zone file without banners
      {"--zone", "z", "--banners", "b", "--db", "d", "--port", "70000"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--port", "12x"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--colour", "red"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--port"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--max-request-bytes", "67108865"},
      {"reports", "--db", "d", "--zone", "z"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--passphrase", "secret"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--passphrase=secret"},
      {"--zone", "z", "--banners", "b", "--db", "d", "--log-requests", "no"},
      {"zones", "show"},                                   // no database
      {"zones", "--db", "d"},                              // no action
      {"zones", "frob", "--db", "d"},                      // no such action
      {"banners", "add", "n", "--db", "d"},                // no FILE
      {"zones", "show", "a", "b", "--db", "d"},            // one ZONE at most
      {"zones", "export", "--db", "d", "--banners", "b"},  // import's own
      {"zones", "history", "--db", "d", "--limit", "0"},
      {"zones", "history", "--db", "d", "--csv"}};
  for (const auto& args : bad) {
    CommandLine line;
    // Fresh for each row: a message left from an earlier refusal would otherwise hide one that
    // sets none.
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, &line, &error)) << args.back();
    EXPECT_FALSE(error.empty());
    // Matters for the two --passphrase rows, with the value as its own word and after "=". The
    // refusal may name the option but must not echo its value.
    EXPECT_EQ(error.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace AdServer
