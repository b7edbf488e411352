/*
 * Tests an EventPrinter by letting it write to a temporary file and reading the bytes back. The
 * printer cases start it, post lines and stop it before the file is read, so that the text is
 * complete by then. The second constructor argument selects terminal behaviour, which lets the bar
 * be checked without a real terminal. BarText is tested on its own, from elapsed and total seconds
 * alone.
 */
#include "tools/sample_host/event_printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace SampleHost {
namespace {

// The flush comes first so that buffered output is in the file before the position returns to the
// start. The file stays open, and the caller closes it.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

TEST(EventPrinterTest, LinesOfManyThreadsComeOutWholeAndInEachThreadsOrder) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    EventPrinter printer(file, false);
    ASSERT_TRUE(printer.Start());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // `t` is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&printer, t] {
        for (int i = 0; i < 100; ++i) {
          printer.Post("thread " + std::to_string(t) + " line " + std::to_string(i));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    printer.Stop();
  }
  const std::string text = Contents(file);
  std::fclose(file);
  for (int t = 0; t < 4; ++t) {
    std::size_t at = 0;
    for (int i = 0; i < 100; ++i) {
      const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
      // Searching from the end of the previous match checks the order within one thread, while
      // lines of other threads may lie between.
      const std::size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line;
      ASSERT_TRUE(found == 0 || text[found - 1] == '\n') << line;
      at = found + line.size();
    }
  }
}

TEST(EventPrinterTest, WithoutATerminalNoBarIsDrawn) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    EventPrinter printer(file, false);
    ASSERT_TRUE(printer.Start());
    printer.BeginBar("PLACE", EventPrinter::Clock::now(), 0.3);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    printer.Post("an event");
    printer.EndBar();
    printer.Stop();
  }
  EXPECT_EQ(Contents(file), "an event\n");
  std::fclose(file);
}

TEST(EventPrinterTest, OnATerminalTheBarIsClearedBeforeEachLineAndAtTheEnd) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    EventPrinter printer(file, true);
    ASSERT_TRUE(printer.Start());
    printer.BeginBar("PLACE", EventPrinter::Clock::now(), 0.3);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    printer.Post("an event");
    // By now about 400 ms have passed of a 0.3 s bar, so the bar must still be redrawn after its
    // time is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    printer.EndBar();
    printer.Stop();
  }
  const std::string text = Contents(file);
  std::fclose(file);
  const std::size_t line = text.find("an event\n");
  ASSERT_NE(line, std::string::npos);
  // If there is no bar, find returns npos, the largest value, and the comparison fails as it
  // should.
  EXPECT_EQ(text.find('[', 0) < line, true) << "no bar before the line";
  EXPECT_EQ(text[line - 1], '\r') << "the bar was not cleared before the line";
  EXPECT_NE(text.find("PLACE", line), std::string::npos) << "no bar after the line";
  EXPECT_EQ(text.back(), '\r') << "the bar was left on the screen";
}

TEST(EventPrinterTest, BarFillsWithTheElapsedTimeAndStopsFull) {
  const std::string empty = EventPrinter::BarText("P", 0, 2);
  const std::string half = EventPrinter::BarText("P", 1, 2);
  const std::string over = EventPrinter::BarText("P", 5, 2);
  EXPECT_EQ(empty.find('#'), std::string::npos);
  // One of two seconds fills 15 of the 30 cells; five of two seconds stops at 30.
  EXPECT_NE(half.find(std::string(15, '#') + std::string(15, '.')), std::string::npos) << half;
  EXPECT_NE(over.find(std::string(30, '#') + "]"), std::string::npos) << over;
  EXPECT_NE(half.find("1.0 / 2.0 s"), std::string::npos) << half;
}

}  // namespace
}  // namespace SampleHost
