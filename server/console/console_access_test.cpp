/*
 * Checks the console's access rules, mostly with tables: each row gives header or address text and
 * the answer expected, and the row's input is printed when it fails. Rows that must be refused
 * often sit one small step from an accepted one, which pins down where each rule ends. The token
 * test works on real files in a test folder, because file type and mode bits are part of what it
 * checks.
 */
#include "server/console/console_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // Covers a missing colon, an empty address, an empty port, ports out of range or not all digits,
  // a host name, an IPv6 literal and an address of three parts, which inet_pton does not accept.
  for (const char* bad : {"8080", ":8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1",
                          "example.org:80", "[::1]:80", "127.0.0.1:80x", "1.2.3:80"}) {
    EXPECT_FALSE(ParseListenAddress(bad, &a, &error)) << bad;
    // Each kind of refusal starts with the same usage text, so this holds for every row whichever
    // check failed.
    EXPECT_NE(error.find("ADDR:PORT"), std::string::npos) << error;
  }
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.255.0.9"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("128.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress("10.0.0.1"));
}

TEST(ConsoleAccessTest, TheTokenComesFromABearerHeaderAndTheSessionFromTheConsoleCookie) {
  // The second row has a lower-case scheme, two blanks before the token and one after it. "Bearer"
  // and "Bearer " have six and seven characters, too few to hold a token.
  const struct {
    const char* authorization;
    const char* bearer;
  } kBearers[] = {
      {"Bearer s3cret-Token_1", "s3cret-Token_1"},
      {"bearer  s3cret-Token_1 ", "s3cret-Token_1"},
      {"Basic s3cret-Token_1", ""},
      {"Bearer", ""},
      {"Bearer ", ""},
      {"s3cret-Token_1", ""},
  };
  for (const auto& c : kBearers)
    EXPECT_EQ(BearerToken(c.authorization), c.bearer) << c.authorization;
  // The cookie is found at any place in the list but only under its full name. A cookie with an
  // empty value reads the same as a missing one.
  const struct {
    const char* cookies;
    const char* value;
  } kCookies[] = {
      {"quibex_console=abc", "abc"},
      {"theme=dark; quibex_console=abc; x=y", "abc"},
      {"xquibex_console=abc", ""},
      {"quibex_console=; other=abc", ""},
      {"", ""},
      {";;;", ""},
  };
  for (const auto& c : kCookies) {
    EXPECT_EQ(CookieValue(c.cookies, kConsoleCookie), c.value) << c.cookies;
  }
}

// The fault: a page on another site could post the login (or logout) form.
TEST(ConsoleAccessTest, SignInFormsMustComeFromTheConsolesOwnOrigin) {
  const struct {
    const char* origin;
    const char* referer;
    bool same;
  } kCases[] = {
      {"http://127.0.0.1:8080", "", true},
      {"https://127.0.0.1:8080", "", true},
      {"HTTP://127.0.0.1:8080", "", true},
      {"http://127.0.0.1:8081", "", false},
      {"http://evil.example", "http://127.0.0.1:8080/login", false},  // Origin decides
      {"null", "", false},
      {"", "http://127.0.0.1:8080/login", true},
      {"", "http://127.0.0.1:8080", false},
      {"", "http://127.0.0.1:8080.evil.example/", false},
      {"", "", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SameOrigin(c.origin, c.referer, "127.0.0.1:8080"), c.same)
        << c.origin << " " << c.referer;
  }
  EXPECT_FALSE(SameOrigin("http://", "", ""));
}

// The fault: the console answered any Host, so a page under a name rebound
// to 127.0.0.1 could read it from the operator's browser.
TEST(ConsoleAccessTest, OnlyTheConsolesOwnHostNamesAreAnswered) {
  // Written in mixed case while the rows use lower case, so the test fails unless the configured
  // names are lowered too.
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
  // `names` is the same for every row, so console.example is allowed with and without a token.
  for (const auto& c : kCases) {
    EXPECT_EQ(HostAllowed(c.host, c.listen, c.with_token, names), c.allowed)
        << c.host << " on " << c.listen;
  }
  EXPECT_EQ(SplitNames(" a.example, ,b.example "),
            (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(ConsoleAccessTest, TokenFiles) {
  QuibexTest::TestFolder folder;
  // The temporary stream closes at the end of its statement, so the text is on file before the
  // mode changes and before the path is returned. The mode is set by chmod because the umask
  // affects the one a new file gets. Every call overwrites the same file.
  const auto write = [&folder](const std::string& text, mode_t mode = 0600) {
    std::ofstream(folder.File("token"), std::ios::binary | std::ios::trunc) << text;
    chmod(folder.File("token").c_str(), mode);
    return folder.File("token");
  };
  // Holds each punctuation character a token may have, and is exactly the minimum length: 13
  // characters plus 19 make 32.
  const std::string good = "abc+/=~.-_123" + std::string(19, 'k');
  std::string token, error;
  // Leading blanks, the "\r" and the second line must all be left out of the token.
  ASSERT_TRUE(ReadAccessToken(write("  " + good + "\r\nsecond line\n"), &token, &error)) << error;
  EXPECT_EQ(token, good);
  ASSERT_TRUE(ReadAccessToken(write(good, 0640), &token, &error)) << error;  // group may read
  // The faults: a world-readable file and a one-character token were taken.
  for (mode_t mode : {0604, 0602, 0601, 0666}) {
    // The token itself is good, so only the mode can cause the refusal. The owner keeps read and
    // write in each mode, which lets the next call rewrite the file.
    EXPECT_FALSE(ReadAccessToken(write(good, mode), &token, &error)) << std::oct << mode;
    EXPECT_NE(error.find("by others"), std::string::npos) << error;
  }
  // One character dropped leaves 31, just under the minimum.
  EXPECT_FALSE(ReadAccessToken(write(good.substr(1)), &token, &error));
  EXPECT_NE(error.find("shorter than 32"), std::string::npos) << error;
  // A folder is refused for its type before its mode is looked at, so the message does not depend
  // on the folder's permissions.
  EXPECT_FALSE(ReadAccessToken(folder.folder(), &token, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(ReadAccessToken(write("\n"), &token, &error));
  EXPECT_NE(error.find("no token"), std::string::npos) << error;
  // The good token is appended so that the length passes (9 + 32 = 41) and the blank inside is
  // what gets refused; the semicolon line works the same way.
  EXPECT_FALSE(ReadAccessToken(write("two words" + good), &token, &error));
  EXPECT_FALSE(ReadAccessToken(write("semi;colon" + good), &token, &error));
  EXPECT_NE(error.find("only letters, digits"), std::string::npos) << error;
  EXPECT_FALSE(ReadAccessToken(folder.File("missing"), &token, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace AdServer
