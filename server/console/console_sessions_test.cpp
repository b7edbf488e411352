#include "server/console/console_sessions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace AdServer {
namespace {

SessionLimits Small() {
  SessionLimits limits;
  limits.lifetime_ms = 1000;
  limits.max_sessions = 3;
  limits.first_delay_ms = 100;
  limits.max_delay_ms = 400;
  limits.forget_after_ms = 10000;
  limits.max_addresses = 2;
  return limits;
}

TEST(ConsoleSessionsTest, SessionsAreRandomEndAtLogoutOrExpiryAndAreBounded) {
  ConsoleSessions sessions(Small());
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.insert(sessions.Open(i));
  EXPECT_EQ(ids.size(), 3u);
  for (const std::string& id : ids) {
    EXPECT_EQ(id.size(), 64u);
    EXPECT_TRUE(sessions.Valid(id, 10));
  }
  EXPECT_FALSE(sessions.Valid("", 10));
  EXPECT_FALSE(sessions.Valid(std::string(64, '0'), 10));
  const std::string first = sessions.Open(0);
  sessions.Close(first);
  EXPECT_FALSE(sessions.Valid(first, 10));
  // At the bound, a new sign-in ends the session that would end first.
  const std::string early = sessions.Open(5);
  const std::string late = sessions.Open(500);
  EXPECT_LE(sessions.CountForTesting(), 3u);
  EXPECT_TRUE(sessions.Valid(late, 600));
  EXPECT_FALSE(sessions.Valid(late, 1500));  // its lifetime is over
  EXPECT_FALSE(sessions.Valid(early, 1500));
}

// The fault: one client guessed about 1,490 tokens a second without delay.
TEST(ConsoleSessionsTest, WrongTokensCostTheirAddressADoublingCappedDelayAndOneCheckAtATime) {
  ConsoleSessions s(Small());
  const std::string a = "127.0.0.2";
  ASSERT_EQ(s.BeginCheck(a, 0), 0);
  EXPECT_GT(s.BeginCheck(a, 0), 0);  // a second check while one runs
  EXPECT_EQ(s.EndCheck(a, false, 0), 100);
  EXPECT_EQ(s.BeginCheck(a, 50), 50);  // refused unchecked until the delay has passed
  std::int64_t now = 100;
  for (std::int64_t expected : {200, 400, 400, 400}) {
    ASSERT_EQ(s.BeginCheck(a, now), 0) << now;
    EXPECT_EQ(s.EndCheck(a, false, now), expected);
    now += expected;
  }
  // Another address is not held up, and a correct token clears the count.
  ASSERT_EQ(s.BeginCheck("127.0.0.1", now - 1), 0);
  EXPECT_EQ(s.EndCheck("127.0.0.1", true, now - 1), 0);
  ASSERT_EQ(s.BeginCheck(a, now), 0);
  EXPECT_EQ(s.EndCheck(a, true, now), 0);
  ASSERT_EQ(s.BeginCheck(a, now), 0);
  EXPECT_EQ(s.EndCheck(a, false, now), 100);
  // Forgotten after a quiet while.
  ASSERT_EQ(s.BeginCheck(a, now + 20000), 0);
  EXPECT_EQ(s.EndCheck(a, false, now + 20000), 100);
}

TEST(ConsoleSessionsTest, AddressesHeldAreBounded) {
  ConsoleSessions s(Small());
  for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
    ASSERT_EQ(s.BeginCheck(a, 0), 0) << a;
    s.EndCheck(a, false, 0);
  }
  // The latest address keeps its delay; the table did not grow past two.
  EXPECT_GT(s.BeginCheck("10.0.0.4", 1), 0);
}

}  // namespace
}  // namespace AdServer
