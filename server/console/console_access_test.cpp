#include "server/console/console_access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

TEST(ConsoleAccessTest, ListenAddresses) {
  ListenAddress a;
  std::string error;
  ASSERT_TRUE(ParseListenAddress("127.0.0.1:8080", &a, &error)) << error;
  EXPECT_EQ(a.host, "127.0.0.1");
  EXPECT_EQ(a.port, 8080);
  ASSERT_TRUE(ParseListenAddress("localhost:0", &a, &error));
  EXPECT_EQ(a.host, "127.0.0.1");
  EXPECT_EQ(a.port, 0);
  for (const char* bad : {"8080", ":8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1",
                          "example.org:80", "[::1]:80", "127.0.0.1:80x", "1.2.3:80"}) {
    EXPECT_FALSE(ParseListenAddress(bad, &a, &error)) << bad;
    EXPECT_NE(error.find("ADDR:PORT"), std::string::npos) << error;
  }
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.255.0.9"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("128.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress("10.0.0.1"));
}

TEST(ConsoleAccessTest, TheTokenIsTakenFromABearerHeaderOrTheConsoleCookieOnly) {
  const std::string token = "s3cret-Token_1";
  struct Case {
    const char* authorization;
    const char* cookies;
    bool carries;
  };
  const Case cases[] = {
      {"Bearer s3cret-Token_1", "", true},
      {"bearer s3cret-Token_1", "", true},
      {"Bearer s3cret-Token_2", "", false},
      {"Bearer s3cret-Token_", "", false},
      {"Bearer s3cret-Token_11", "", false},
      {"Basic s3cret-Token_1", "", false},
      {"Bearer", "", false},
      {"s3cret-Token_1", "", false},
      {"", "quibex_console=s3cret-Token_1", true},
      {"", "theme=dark; quibex_console=s3cret-Token_1; x=y", true},
      {"", "xquibex_console=s3cret-Token_1", false},
      {"", "quibex_console=wrong; other=s3cret-Token_1", false},
      {"", "quibex_console=", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CarriesToken(c.authorization, c.cookies, token), c.carries)
        << "'" << c.authorization << "' '" << c.cookies << "'";
  }
  // An empty token is never carried.
  EXPECT_FALSE(CarriesToken("Bearer ", "quibex_console=", ""));
}

// The fault: the console answered any Host, so a page under a name rebound
// to 127.0.0.1 could read it from the operator's browser.
TEST(ConsoleAccessTest, OnlyTheConsolesOwnHostNamesAreAnswered) {
  const std::vector<std::string> names = {"Console.Example"};
  const struct {
    const char* host;
    const char* listen;
    bool with_token;
    bool allowed;
  } kCases[] = {
      {"127.0.0.1:8080", "127.0.0.1", false, true},
      {"localhost:8080", "127.0.0.1", false, true},
      {"LOCALHOST", "127.0.0.1", false, true},
      {"[::1]:8080", "127.0.0.1", false, true},
      {"127.0.0.5:8080", "127.0.0.5", false, true},
      {"evil.example", "127.0.0.1", false, false},
      {"evil.example:8080", "127.0.0.1", false, false},
      {"127.0.0.1.evil.example", "127.0.0.1", false, false},
      {"127.0.0.1:80x", "127.0.0.1", false, false},
      {"", "127.0.0.1", false, false},
      {"console.example:443", "127.0.0.1", false, true},
      // With a token: the address and the names, not the loopback names.
      {"console.example", "10.1.2.3", true, true},
      {"10.1.2.3:8080", "10.1.2.3", true, true},
      {"localhost", "10.1.2.3", true, false},
      {"10.9.9.9", "10.1.2.3", true, false},
      // On every address: any IP literal, no other name.
      {"192.0.2.7:8080", "0.0.0.0", true, true},
      {"[2001:db8::1]:8080", "0.0.0.0", true, true},
      {"[not-v6]", "0.0.0.0", true, false},
      {"evil.example", "0.0.0.0", true, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HostAllowed(c.host, c.listen, c.with_token, names), c.allowed)
        << c.host << " on " << c.listen;
  }
  EXPECT_EQ(SplitNames(" a.example, ,b.example "),
            (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(ConsoleAccessTest, TokenFiles) {
  QuibexTest::TestFolder folder;
  const auto write = [&folder](const std::string& text) {
    std::ofstream(folder.File("token"), std::ios::binary) << text;
    return folder.File("token");
  };
  std::string token, error;
  ASSERT_TRUE(ReadAccessToken(write("  abc+/=~.-_123\r\nsecond line\n"), &token, &error)) << error;
  EXPECT_EQ(token, "abc+/=~.-_123");
  EXPECT_FALSE(ReadAccessToken(write("\n"), &token, &error));
  EXPECT_NE(error.find("no token"), std::string::npos) << error;
  EXPECT_FALSE(ReadAccessToken(write("two words"), &token, &error));
  EXPECT_FALSE(ReadAccessToken(write("semi;colon"), &token, &error));
  EXPECT_NE(error.find("only letters, digits"), std::string::npos) << error;
  EXPECT_FALSE(ReadAccessToken(folder.File("missing"), &token, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace AdServer
