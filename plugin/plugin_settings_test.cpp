/*
 * Checks how setting texts become values and which source wins, through the functions of
 * plugin_settings.h. The table-driven tests pass texts straight to the parsers and need no set-up.
 * The ResolveSettingsTest fixture blanks the environment first, and its tests fill IniSettings by
 * hand, so they read no INI file. The last test writes a real file and reads it back through the
 * host's INIFile.
 */
#include "plugin/plugin_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/quibex_host_control.h"
#include "plugin/testing/scoped_environment.h"
#include "tests/support/test_folder.h"

namespace QUIBEX {
namespace {

struct FlagCase {
  const char* value;
  bool show;
};

TEST(ShowFlagTest, OnlyTheExactTextZeroForbids) {
  // The flag is compared as a text, not as a number, so "00" and " 0" still allow the showing.
  const FlagCase cases[] = {{"0", false}, {"00", true}, {"false", true}, {" 0", true},
                            {"", true},   {"1", true},  {"0 ", true},    {"no", true}};
  for (const FlagCase& c : cases)
    EXPECT_EQ(ParseShowFlag(c.value), c.show) << '"' << c.value << '"';
}

struct BannerTimeCase {
  const char* value;
  int expected;  // from a current value of 10000
};

TEST(BannerTimeTest, SecondsBecomeMillisecondsClampedAbove100AndIgnoredBelow1) {
  // The current value passed in is 10000, so that result means the text was ignored, while 100000
  // means it was clamped.
  const BannerTimeCase cases[] = {
      {"150", 100000},
      {"100", 100000},
      {"7", 7000},
      {"7s", 7000},
      {"1", 1000},
      {" \t+2", 2000},
      {"0", 10000},
      {"-3", 10000},
      {"abc", 10000},
      {"", 10000},
      {"-0", 10000},
      {"99999999999999999999999", 100000},  // more digits than an int holds
      {"-99999999999999999999999", 10000},
      {"000000000000000000000005", 5000},
  };
  for (const BannerTimeCase& c : cases) {
    EXPECT_EQ(ParseBannerTime(c.value, 10000), c.expected) << '"' << c.value << '"';
  }
  EXPECT_EQ(ParseBannerTime("0", 7000), 7000);  // keeps whatever was set before
}

TEST(ServerSettingTest, HostWithOrWithoutAPort) {
  struct Case {
    const char* value;
    bool ok;
    const char* host;
    int port;
  };
  // The refused ports fail at different checks: "0" and "65536" at the range, the empty one at the
  // length, "80x" and "-1" at a character that is no digit.
  const Case cases[] = {
      {"ads.example.net", true, "ads.example.net", 9901},
      {"ads.example.net:8080", true, "ads.example.net", 8080},
      {"127.0.0.1:1", true, "127.0.0.1", 1},
      {"h:65535", true, "h", 65535},
      {"h:0", false, "", 0},
      {"h:65536", false, "", 0},
      {"h:", false, "", 0},
      {"h:80x", false, "", 0},
      {"h:-1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host = "untouched";
    // No valid port is negative, so a write on a refused text would show.
    int port = -7;
    EXPECT_EQ(ParseServer(c.value, &host, &port), c.ok) << c.value;
    EXPECT_EQ(host, c.ok ? c.host : "untouched") << c.value;
    EXPECT_EQ(port, c.ok ? c.port : -7) << c.value;
  }
}

class ResolveSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A clean slate: the variables of the machine must not leak in.
    for (const char* name :
         {"QUIBEX_SERVER", "QUIBEX_LOCAL_PORT", "QUIBEX_DATA_DIR", "QUIBEX_PASSPHRASE"}) {
      // The resolvers treat an empty variable as unset, so blanking is enough to let the INI
      // values and defaults through.
      env_.Set(name, "");
    }
  }
  test::ScopedEnvironment env_;
};

TEST_F(ResolveSettingsTest, EnvironmentWinsOverTheIniFile) {
  IniSettings ini;
  ini.server = "from-ini:1234";
  ini.passPhrase = "ini phrase";
  env_.Set("QUIBEX_SERVER", "from-env");
  env_.Set("QUIBEX_PASSPHRASE", "env phrase");
  env_.Set("QUIBEX_LOCAL_PORT", "19091");
  env_.Set("QUIBEX_DATA_DIR", "some folder");
  // Starts as true to show that the call clears the flag itself.
  bool bad = true;
  const ServiceSettings settings = ResolveServiceSettings(ini, &bad);
  EXPECT_FALSE(bad);
  EXPECT_EQ(settings.remoteHost, "from-env");
  EXPECT_EQ(settings.remotePort, 9901);
  EXPECT_EQ(settings.localHost, "localhost");
  EXPECT_EQ(settings.localPort, 19091);
  EXPECT_EQ(settings.folder, "some folder");
  EXPECT_EQ(ResolvePassPhrase(ini), "env phrase");
}

TEST_F(ResolveSettingsTest, IniFileAndDefaultsWhenTheEnvironmentSaysNothing) {
  IniSettings ini;
  ini.server = "from-ini:1234";
  ini.passPhrase = "ini phrase";
  // A refused local port falls back to the default and leaves the flag alone, which speaks only
  // for the server setting.
  env_.Set("QUIBEX_LOCAL_PORT", "not a port");
  bool bad = true;
  const ServiceSettings settings = ResolveServiceSettings(ini, &bad);
  EXPECT_FALSE(bad);
  EXPECT_EQ(settings.remoteHost, "from-ini");
  EXPECT_EQ(settings.remotePort, 1234);
  EXPECT_EQ(settings.localPort, 9091);
  EXPECT_NE(settings.folder.find("Quibex"), std::string::npos) << settings.folder;
  EXPECT_EQ(ResolvePassPhrase(ini), "ini phrase");

  EXPECT_EQ(ResolveServiceSettings(IniSettings(), &bad).remoteHost, "");
  EXPECT_FALSE(bad);
  EXPECT_EQ(ResolvePassPhrase(IniSettings()), "");
}

TEST_F(ResolveSettingsTest, ServerWithABadPortIsLeftOut) {
  IniSettings ini;
  ini.server = "ads:99999";
  // Starts as false here, so the true below must come from the call. "99999" has five digits and
  // passes the length check, then fails the range.
  bool bad = false;
  EXPECT_EQ(ResolveServiceSettings(ini, &bad).remoteHost, "");
  EXPECT_TRUE(bad);
}

TEST(IniSettingsTest, ReadsTheFiveKeysOfSectionQuibex) {
  QuibexTest::TestFolder folder;
  {
    std::ofstream out(folder.File("quibex.ini"), std::ios::binary);
    // The same key stands in another section with a different value, so reading "0" proves the
    // section is respected. The values must come back without the carriage return, and the
    // semicolon must stay part of the pass phrase.
    out << "[other]\r\nonstart=1\r\n[quibex]\r\nonstart=0\r\nonexit=00\r\nbannertime=7s\r\n"
           "server=ads:1\r\npassphrase=p;q\r\n";
  }
  Wrapper::SetIniFolder(folder.folder().c_str());
  const IniSettings ini = ReadIniSettings();
  // The settings hold their own strings, so they can be checked after the reset.
  Wrapper::Reset();
  EXPECT_EQ(ini.onStart, "0");
  EXPECT_EQ(ini.onExit, "00");
  EXPECT_EQ(ini.bannerTime, "7s");
  EXPECT_EQ(ini.server, "ads:1");
  EXPECT_EQ(ini.passPhrase, "p;q");
}

}  // namespace
}  // namespace QUIBEX
