// The console's HTTP listener in this process, on a real store in a
// temporary folder.
#include "server/console/console_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store/display_queries.h"
#include "server/store/report_store.h"
#include "tests/support/raw_peer.h"
#include "tests/support/test_folder.h"
#include "tests/support/wait.h"

namespace AdServer {
namespace {

TEST(ConsoleServerTest, StopRightAfterStartEndsTheListenerEveryTime) {
  QuibexTest::TestFolder folder;
  const std::string db = folder.File("reports.db");
  std::string error;
  ASSERT_NE(ReportStore::Open(db, &error), nullptr) << error;
  std::unique_ptr<DisplayQueries> queries = OpenDisplayQueries(db, std::chrono::seconds(5), &error);
  ASSERT_NE(queries, nullptr) << error;
  ConsoleMetrics metrics({});
  // Stop straight after Start finds the listener running and ends it.
  for (int i = 0; i < 50; ++i) {
    ConsoleServer console(queries.get(), &metrics, nullptr, ConsoleOptions());
    ASSERT_TRUE(console.Start(&error)) << error;
    console.Stop();
  }
  // Started once more, it answers until stopped.
  ConsoleServer console(queries.get(), &metrics, nullptr, ConsoleOptions());
  ASSERT_TRUE(console.Start(&error)) << error;
  httplib::Client client("127.0.0.1", console.port());
  client.set_read_timeout(std::chrono::seconds(30));
  auto answer = client.Get("/metrics");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  console.Stop();
  EXPECT_FALSE(client.Get("/metrics"));
}

// Queries that wait in Summaries until released, so that a test can hold
// the console's workers busy for as long as it likes.
class HeldQueries : public DisplayQueries {
 public:
  QueryFailure Summaries(const TimeRange& /*range*/, const std::string& /*place*/,
                         std::size_t /*max_rows*/, std::vector<DisplaySummary>* /*rows*/,
                         bool* /*truncated*/, std::string* /*error*/) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return QueryFailure::kNone;
  }
  QueryFailure Places(const TimeRange& /*range*/, std::size_t /*max_places*/,
                      std::vector<std::string>* /*places*/, std::string* /*error*/) override {
    return QueryFailure::kNone;
  }
  QueryFailure Buckets(const TimeRange& /*range*/, const std::string& /*place*/,
                       std::int64_t /*bucket_ms*/, std::vector<TimeBucket>* /*buckets*/,
                       std::string* /*error*/) override {
    return QueryFailure::kNone;
  }
  QueryFailure Entries(const TimeRange& /*range*/, const std::string& /*place*/,
                       std::int64_t /*offset*/, const EntryKey* /*after*/, std::int64_t /*limit*/,
                       std::vector<DisplayEntry>* /*entries*/, std::int64_t* /*total*/,
                       std::string* /*error*/) override {
    return QueryFailure::kNone;
  }
  bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, QuibexTest::kPatience, [&] { return waiting_ >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
};

// The fault: every query waited in one unbounded line behind one lock (a
// cheap request waited 37.6 s behind heavy ones). With its one worker busy
// and its one place in the queue taken, the console answers the next
// request 503 with Retry-After at once, and the health path meanwhile.
TEST(ConsoleServerTest, AFullQueueIsAnswered503AndTheHealthPathNeverWaits) {
  HeldQueries queries;
  ConsoleMetrics metrics({});
  ConsoleOptions options;
  options.threads = 1;
  options.max_queued = 1;
  ConsoleServer console(&queries, &metrics, nullptr, options);
  std::string error;
  ASSERT_TRUE(console.Start(&error)) << error;
  // Raw requests: many at once, on threads of their own.
  const auto get = [&console](const std::string& path, std::string* retry) {
    QuibexTest::RawSocket s = QuibexTest::RawConnect(static_cast<std::uint16_t>(console.port()));
    std::string answer;
    if (!s.valid() ||
        !s.Write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") ||
        !s.SeesClose(&answer) || answer.size() < 12) {
      return -1;
    }
    const std::size_t at = answer.find("\r\nRetry-After: ");
    if (retry != nullptr && at != std::string::npos) {
      *retry = answer.substr(at + 15, answer.find("\r\n", at + 2) - at - 15);
    }
    return std::atoi(answer.substr(9, 3).c_str());
  };
  int held_status = 0;
  std::thread held([&] { held_status = get("/api/v1/summary", nullptr); });
  ASSERT_TRUE(queries.WaitForWaiting(1));
  // Of ten more at once, one takes the place in the queue.
  constexpr int kProbes = 10;
  std::vector<std::atomic<int>> statuses(kProbes);
  std::vector<std::string> retries(kProbes);
  std::vector<std::thread> probes;
  for (int i = 0; i < kProbes; ++i) {
    probes.emplace_back([&, i] { statuses[i] = get("/api/v1/summary", &retries[i]); });
  }
  EXPECT_TRUE(QuibexTest::WaitUntil([&] {
    int refused = 0;
    for (const auto& status : statuses) refused += status == 503 ? 1 : 0;
    return refused == kProbes - 1;
  }));
  EXPECT_EQ(get("/healthz", nullptr), 200);
  queries.Release();
  held.join();
  for (std::thread& probe : probes) probe.join();
  EXPECT_EQ(held_status, 200);
  int answered = 0;
  for (int i = 0; i < kProbes; ++i) {
    if (statuses[i] == 200) {
      ++answered;
    } else {
      EXPECT_EQ(statuses[i], 503) << i;
      EXPECT_EQ(retries[i], "1") << i;
    }
  }
  EXPECT_EQ(answered, 1);
  console.Stop();
}

// The fault: a client that sends a header line every few seconds kept its
// connection for as long as it liked, each line renewing the read time-out.
TEST(ConsoleServerTest, AHeaderBlockThatTricklesInIsCutOff) {
  HeldQueries queries;
  ConsoleMetrics metrics({});
  ConsoleOptions options;
  options.header_timeout = std::chrono::milliseconds(1000);
  ConsoleServer console(&queries, &metrics, nullptr, options);
  std::string error;
  ASSERT_TRUE(console.Start(&error)) << error;
  QuibexTest::RawSocket s =
      QuibexTest::RawConnectFrom(0x7F000002, static_cast<std::uint16_t>(console.port()));
  ASSERT_TRUE(s.valid());
  ASSERT_TRUE(s.Write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  bool closed = false;
  std::string before;
  const auto deadline = std::chrono::steady_clock::now() + QuibexTest::kPatience;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    // A line every 200 ms, well within the 5 s read time-out.
    if (!s.Write("X-Trickle: 1\r\n")) {
      closed = true;
      break;
    }
    if (platform::SocketWaitReadable(s.get(), 200) > 0) {
      char buffer[512];
      int read_error = 0;
      const int n = platform::SocketRecv(s.get(), buffer, sizeof buffer, &read_error);
      if (n <= 0) closed = true;
      if (n > 0) before.append(buffer, static_cast<std::size_t>(n));
    }
  }
  EXPECT_TRUE(closed) << "still open after the patience";
  EXPECT_EQ(before.find("200 OK"), std::string::npos) << before;
  console.Stop();
}

}  // namespace
}  // namespace AdServer
