/*
 * Runs the token and origin checks through tables in which each row names its case, so a failure
 * tells which one broke. Token rows go through one guard, made once for the test. Origin rows
 * first build the console's own origin from the row's host and `https`, then pass it to
 * FromOrigin, so the two functions are tested as a pair.
 */
#include "server/console/console_csrf.h"

#include <gtest/gtest.h>

#include <string>

namespace AdServer {
namespace {

const char kSession[] = "5f2b8c0d9e1a4b3c5f2b8c0d9e1a4b3c5f2b8c0d9e1a4b3c5f2b8c0d9e1a4b3c";
const char kOtherSession[] = "0000000000000000000000000000000000000000000000000000000000000001";

TEST(CsrfGuardTest, OnlyTheTokenOfTheSameSessionAndProcessIsValid) {
  // The key differs from run to run, so the test compares tokens with each other and never with a
  // fixed value.
  const CsrfGuard guard;
  ASSERT_TRUE(guard.ready());
  const std::string token = guard.TokenOf(kSession);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find(kSession), std::string::npos) << "the token shows the session id";
  std::string flipped = token;
  // Changes the last digit to one that surely differs, which leaves a token of the right length
  // that is wrong only at its very end.
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  // The session id used as its own token has the length and alphabet of a real one, so it must
  // fail on its content. A second CsrfGuard plays the other process: it draws a key of its own,
  // and its token for the same session must not pass here.
  const struct {
    const char* what;
    std::string token;
    std::string session;
    bool valid;
  } cases[] = {
      {"its own token", token, kSession, true},
      {"no token", "", kSession, false},
      {"a wrong token", flipped, kSession, false},
      {"a token cut short", token.substr(0, 63), kSession, false},
      {"the token with a byte more", token + "0", kSession, false},
      {"another session's token", guard.TokenOf(kOtherSession), kSession, false},
      {"the session id as its token", kSession, kSession, false},
      {"another process's token", CsrfGuard().TokenOf(kSession), kSession, false},
      {"no session", token, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard.Valid(c.token, c.session), c.valid) << c.what;
  }
}

TEST(CsrfGuardTest, SessionTagIsShortStableAndNotTheSecret) {
  EXPECT_EQ(SessionTag(kSession), SessionTag(kSession));
  EXPECT_NE(SessionTag(kSession), SessionTag(kOtherSession));
  EXPECT_EQ(SessionTag(kSession).size(), 12u);
  // The tag must not be a piece of the session id, as it would be if it were cut from the id
  // instead of from its digest.
  EXPECT_EQ(std::string(kSession).find(SessionTag(kSession)), std::string::npos);
}

TEST(ConsoleOriginTest, OnlyTheConsolesOwnSchemeHostAndPortPass) {
  const struct {
    const char* what;
    const char* origin;
    const char* referer;
    const char* host;
    bool https;
    bool passes;
  } cases[] = {
      {"the right origin", "http://127.0.0.1:8080", "", "127.0.0.1:8080", false, true},
      {"the origin in other case", "HTTP://Console.Example", "", "console.example", false, true},
      {"behind TLS", "https://console.example", "", "console.example", true, true},
      {"missing Origin and Referer", "", "", "127.0.0.1:8080", false, false},
      {"Origin null", "null", "", "127.0.0.1:8080", false, false},
      {"wrong scheme", "http://console.example", "", "console.example", true, false},
      {"https when the console is http", "https://console.example", "", "console.example", false,
       false},
      {"another port", "http://127.0.0.1:8081", "", "127.0.0.1:8080", false, false},
      {"another site", "http://evil.example", "", "console.example", false, false},
      {"the console's name as a prefix", "http://console.example.evil", "", "console.example",
       false, false},
      {"a path in Origin", "http://console.example/", "", "console.example", false, false},
      {"Referer without Origin", "", "http://console.example/campaigns", "console.example", false,
       true},
      {"Referer of another site", "", "http://console.example.evil/", "console.example", false,
       false},
      {"Referer with the name as a userinfo", "", "http://console.example@evil.example/",
       "console.example", false, false},
      {"Referer without a path", "", "http://console.example", "console.example", false, false},
      {"a wrong Origin wins over a right Referer", "http://evil.example", "http://console.example/",
       "console.example", false, false},
      {"no Host", "http://", "", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromOrigin(c.origin, c.referer, ConsoleOrigin(c.host, c.https)), c.passes) << c.what;
  }
}

}  // namespace
}  // namespace AdServer
