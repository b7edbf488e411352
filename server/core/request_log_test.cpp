#include "server/core/request_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace AdServer {
namespace {

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

TEST(RequestLogTest, NameFromTheNetworkStaysOnOneEscapedCutLine) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    RequestLog log(fileno(file));
    log.Write(RequestLog::PeerText(0x7F000001), 2,
              std::string("a\nb\"c\\\x01", 7) + std::string(100, 'z'), "items=0");
    log.Write("10.1.2.3", -1, "", "closed: no request within 500 ms");
  }  // written once the log is gone
  std::rewind(file);
  const std::string text = ReadToEnd(fileno(file));
  std::fclose(file);
  const std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string first = text.substr(0, first_end);
  EXPECT_NE(first.find(" 127.0.0.1 kind=2 name=\"a\\x0ab\\x22c\\x5c\\x01zzz"), std::string::npos)
      << first;
  EXPECT_NE(first.find("z...\" items=0"), std::string::npos) << first;
  EXPECT_EQ(text.substr(first_end + 1).find(" 10.1.2.3 kind=- closed: no request within 500 ms\n"),
            24u);  // after the time stamp
}

// The fault: every logging thread wrote and flushed under one lock, so a
// reader that stopped reading stalled them all.
TEST(RequestLogTest, AReaderThatStopsReadingCostsLinesAndTheNextLineCountsThem) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  constexpr int kLines = 5000;  // far more than the pipe and the queue hold
  std::string text;
  std::thread reader;
  {
    RequestLog log(ends[1], 100);
    for (int i = 0; i < kLines; ++i) log.Note("line " + std::to_string(i));
    // Nobody has read yet, and no Note waited for a reader.
    reader = std::thread([&] { text = ReadToEnd(ends[0]); });
  }
  close(ends[1]);
  reader.join();
  close(ends[0]);

  int written = 0;
  int dropped = 0;
  int last = -1;
  bool ordered = true;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t body = line.find(' ') + 1;
    if (line.compare(body, 5, "line ") == 0) {
      const int n = std::atoi(line.c_str() + body + 5);
      ordered = ordered && n > last;
      last = n;
      ++written;
    } else {
      EXPECT_NE(line.find(" log lines dropped"), std::string::npos) << line;
      dropped += std::atoi(line.c_str() + line.find("quibex-server: ") + 15);
    }
  }
  EXPECT_TRUE(ordered);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(written + dropped, kLines);
}

// The fault: the first line after the reader had gone raised SIGPIPE, which
// ended the process.
TEST(RequestLogTest, AReaderThatGoesAwayCostsLinesNotTheProcess) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  {
    RequestLog log(ends[1]);
    for (int i = 0; i < 100; ++i) log.Note("nobody reads this");
  }
  close(ends[1]);
}

}  // namespace
}  // namespace AdServer
