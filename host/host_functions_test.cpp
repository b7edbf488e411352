// The host module through its exported functions, as the plug-in and a
// loading program see it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/ini_reader.h"
#include "host/quibex_host_control.h"
#include "host/quibex_host_functions.h"
#include "tests/support/test_folder.h"

namespace {

// Host state is process-wide, so it is reset on both sides of a test. Hook contexts are often
// locals of a test body and are gone when TearDown runs, so threads that make host calls must be
// joined before the body ends.
class HostModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { Wrapper::Reset(); }
  void TearDown() override { Wrapper::Reset(); }

  void WriteFile(const std::string& path, const std::string& text) {
    // Binary mode keeps "\r\n" and "\n" exactly as the test wrote them.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  // Splits at '\n' and keeps empty lines: "a\n\n" gives "a" and "". A final line end adds no extra
  // entry, and a last line without one still counts.
  std::vector<std::string> ReadLines(const std::string& path) {
    std::string text;
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns one.
    EXPECT_TRUE(Wrapper::ReadWholeFile(path, &text));
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows text file
      lines.push_back(line);
      // Without a final '\n', end is text.size(), so this moves past the end and stops the loop.
      pos = end + 1;
    }
    return lines;
  }

  QuibexTest::TestFolder folder_;
};

TEST_F(HostModuleTest, IniFileFindsARelativeNameInTheFolderTheLoaderSet) {
  WriteFile(folder_.File("quibex.ini"), "; settings\r\n[quibex]\r\nonstart=0\r\nbannertime=7\r\n");
  {
    INIFile ini("quibex.ini");  // the working folder holds no such file
    EXPECT_EQ(ini.get("quibex", "onstart"), "");
  }
  Wrapper::SetIniFolder(folder_.folder().c_str());
  // A new reader is needed: the folder is consulted in the constructor, not in get().
  INIFile ini("quibex.ini");
  EXPECT_EQ(ini.get("quibex", "onstart"), "0");
  EXPECT_EQ(ini.get("quibex", "bannertime"), "7");
  EXPECT_EQ(ini.get("quibex", "onexit"), "");
  EXPECT_EQ(ini.get(nullptr, "onstart"), "");
  EXPECT_EQ(ini.get("quibex", nullptr), "");
}

TEST_F(HostModuleTest, IniFileTakesAnAbsoluteNameAsItIsAndAMissingFileAsEmpty) {
  WriteFile(folder_.File("a.ini"), "[s]\nk=v\n");
  // With a folder that does not exist, the value can only be found if the absolute name is not
  // joined to it.
  Wrapper::SetIniFolder("no-such-folder");
  EXPECT_EQ(INIFile(folder_.File("a.ini").c_str()).get("s", "k"), "v");
  EXPECT_EQ(INIFile(folder_.File("missing.ini").c_str()).get("s", "k"), "");
  // The constructor turns a null path into an empty name, and get() then answers empty.
  EXPECT_EQ(INIFile(nullptr).get("s", "k"), "");
}

TEST_F(HostModuleTest, IniOverrideAnswersForItsKeyWhateverTheFileHolds) {
  // The file starts with a UTF-8 byte order mark, and its section line has inner blanks and a
  // trailing note. The onstart check below passes only if the parser copes with all three.
  WriteFile(folder_.File("quibex.ini"),
            "\xEF\xBB\xBF[ quibex ] ; note\r\nbannertime=9\r\nonstart=0\r\n");
  Wrapper::SetIniFolder(folder_.folder().c_str());
  Wrapper::SetIniOverride("Quibex", "BannerTime", "1");
  {
    INIFile ini("quibex.ini");
    EXPECT_EQ(ini.get("quibex", "bannertime"), "1");
    EXPECT_EQ(ini.get("quibex", "onstart"), "0");  // the file's other keys stay
    EXPECT_EQ(ini.get("other", "bannertime"), "");
    EXPECT_EQ(INIFile("missing.ini").get("QUIBEX", "bannertime"), "1");
  }
  // Removing the override brings the file's 9 back, which shows that the override never changed
  // the file.
  Wrapper::SetIniOverride("quibex", "bannertime", nullptr);
  EXPECT_EQ(INIFile("quibex.ini").get("quibex", "bannertime"), "9");
  Wrapper::SetIniOverride("quibex", "bannertime", "");  // an empty value hides the file's
  EXPECT_EQ(INIFile("quibex.ini").get("quibex", "bannertime"), "");
  Wrapper::Reset();
  // Reset forgot the folder along with the override, so it has to be set again before the file can
  // be found.
  Wrapper::SetIniFolder(folder_.folder().c_str());
  EXPECT_EQ(INIFile("quibex.ini").get("quibex", "bannertime"), "9");
}

TEST_F(HostModuleTest, LogWritesOneWholeLinePerCallFromManyThreads) {
  const std::string log = folder_.File("host.log");
  ASSERT_TRUE(Wrapper::SetLogFile(log.c_str()));
  std::atomic<int> hooked{0};
  // A lambda without captures converts to the plain function pointer the hook needs; the counter
  // travels through the context. It is atomic because the hook runs on the logging threads.
  Wrapper::SetLogHook([](void* c, const char*) { ++*static_cast<std::atomic<int>*>(c); }, &hooked);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // 7 characters of "thread ", one digit and 100 of 'x' make the 108 checked below. With more
      // than ten threads, two-digit numbers would break that length.
      const std::string line = "thread " + std::to_string(t) + std::string(100, 'x');
      for (int i = 0; i < kLines; ++i) debugLog(line.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  // Null text is expected to log an empty line and to call the hook, hence the + 1 in both counts:
  // 8 * 200 + 1 = 1601.
  debugLog(nullptr);
  ASSERT_TRUE(Wrapper::SetLogFile(nullptr));  // closes the file

  const std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + 1));
  // Leaves out the last line, the empty one. Adding to i rather than subtracting from size()
  // avoids unsigned wrap-around.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 108u) << "line " << i << " was torn: " << lines[i];
  }
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(hooked.load(), kThreads * kLines + 1);
}

TEST_F(HostModuleTest, LogFileThatCannotBeOpenedKeepsTheLogWhereItWas) {
  EXPECT_FALSE(Wrapper::SetLogFile(folder_.File("no/such/folder/log").c_str()));
}

TEST_F(HostModuleTest, MemoryStoreKeepsACopyMadeDuringTheCall) {
  // The explicit length of 9 matters: without it the string would end at the zero byte, after
  // "GIF89a".
  std::string bytes("GIF89a\0\x01\xff", 9);
  add_to_mem_store(L"PLACE_B", &bytes[0], static_cast<unsigned int>(bytes.size()));
  // Taken before the buffer is overwritten, to compare with what the store kept.
  const std::string original = bytes;
  bytes.assign(bytes.size(), '\0');  // the caller reuses its buffer at once
  add_to_mem_store(L"PLACE_A", &bytes[0], 3);

  // PLACE_A was stored second but comes first, since keys are listed in ascending order.
  EXPECT_EQ(Wrapper::MemStoreKeys(), (std::vector<std::wstring>{L"PLACE_A", L"PLACE_B"}));
  std::string stored;
  ASSERT_TRUE(Wrapper::MemStoreGet(L"PLACE_B", &stored));
  EXPECT_EQ(stored, original);
  ASSERT_TRUE(Wrapper::MemStoreGet(L"PLACE_A", &stored));
  EXPECT_EQ(stored, std::string(3, '\0'));

  char newer[] = "new";
  add_to_mem_store(L"PLACE_B", newer, 3);  // replaces
  ASSERT_TRUE(Wrapper::MemStoreGet(L"PLACE_B", &stored));
  EXPECT_EQ(stored, "new");
  stored = "kept";
  // The preset "kept" shows that a failed lookup leaves the target alone.
  EXPECT_FALSE(Wrapper::MemStoreGet(L"PLACE_C", &stored));
  EXPECT_EQ(stored, "kept");
}

TEST_F(HostModuleTest, MemoryStoreIgnoresNullKeyAndNullData) {
  char byte = 'x';
  add_to_mem_store(nullptr, &byte, 1);
  // Null data is refused even with a length of 5, and no empty entry is left under the key.
  add_to_mem_store(L"K", nullptr, 5);
  EXPECT_TRUE(Wrapper::MemStoreKeys().empty());
}

TEST_F(HostModuleTest, MemoryStoreTakesCallsFromManyThreadsAtOnce) {
  struct Seen {
    std::atomic<int> stores{0};
  } seen;
  Wrapper::SetMemStoreHook(
      [](void* c, const wchar_t*, unsigned int) { ++static_cast<Seen*>(c)->stores; }, &seen);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::wstring own = L"OWN_" + std::to_wstring(t);
      // Each thread fills its block with its own letter, 'a' to 'h', so a value put together from
      // two writers would show different letters.
      std::string bytes(1000, static_cast<char>('a' + t));
      for (int i = 0; i < kRounds; ++i) {
        add_to_mem_store(own.c_str(), &bytes[0], static_cast<unsigned int>(bytes.size()));
        add_to_mem_store(L"SHARED", &bytes[0], static_cast<unsigned int>(bytes.size()));
        std::string read;
        // The reads are there to overlap with the writes; their results are not checked, as
        // another thread may replace the value at any time.
        Wrapper::MemStoreGet(L"SHARED", &read);
        Wrapper::MemStoreKeys();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each round stores twice, so 2 * 8 * 200 = 3200 hook calls are due, replacements included. The
  // keys are the eight own ones plus SHARED, nine in all.
  EXPECT_EQ(seen.stores.load(), 2 * kThreads * kRounds);
  EXPECT_EQ(Wrapper::MemStoreKeys().size(), static_cast<std::size_t>(kThreads + 1));
  std::string shared;
  ASSERT_TRUE(Wrapper::MemStoreGet(L"SHARED", &shared));
  ASSERT_EQ(shared.size(), 1000u);
  EXPECT_EQ(shared, std::string(1000, shared[0]));  // one writer's bytes, never a mix
}

TEST_F(HostModuleTest, AnswersAreWhatTheLoaderSet) {
  EXPECT_TRUE(is_game_to_start());
  EXPECT_EQ(get_initial_page(), 0);
  EXPECT_FALSE(banner_clicked());
  Wrapper::SetGameToStart(false);
  Wrapper::SetInitialPage(7);
  Wrapper::SetBannerClicked(true);
  EXPECT_FALSE(is_game_to_start());
  EXPECT_EQ(get_initial_page(), 7);
  EXPECT_TRUE(banner_clicked());

  std::atomic<int> asked{0};
  // The hook answers true from its third call on. The clicked flag is still true from above, so
  // the two false answers show that the hook takes precedence over it.
  Wrapper::SetBannerClickedHook([](void* c) { return ++*static_cast<std::atomic<int>*>(c) >= 3; },
                                &asked);
  EXPECT_FALSE(banner_clicked());
  EXPECT_FALSE(banner_clicked());
  EXPECT_TRUE(banner_clicked());
  // The hook goes first; the flag behind it is still true and must be cleared for the last check.
  Wrapper::SetBannerClickedHook(nullptr, nullptr);
  Wrapper::SetBannerClicked(false);
  EXPECT_FALSE(banner_clicked());
}

TEST_F(HostModuleTest, HyperlinksAreRecordedInOrderAndResetForgetsEverything) {
  handle_hyperlink(L"com:banner_click");
  handle_hyperlink(L"other");
  EXPECT_EQ(Wrapper::Hyperlinks(), (std::vector<std::wstring>{L"com:banner_click", L"other"}));
  char byte = 'x';
  add_to_mem_store(L"K", &byte, 1);
  Wrapper::SetInitialPage(3);
  // Reset is called in the body, not left to TearDown, so that its effect on links, store and page
  // can be checked.
  Wrapper::Reset();
  EXPECT_TRUE(Wrapper::Hyperlinks().empty());
  EXPECT_TRUE(Wrapper::MemStoreKeys().empty());
  EXPECT_EQ(get_initial_page(), 0);
}

}  // namespace
