#include "ade/file_utilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/support/printable.h"
#include "tests/support/test_folder.h"

namespace ADE {
namespace {

using QuibexTest::Printable;
using QuibexTest::TestFolder;

// The file's bytes as a text, or "<missing>".
std::string Contents(const std::string& path) {
  // Binary mode keeps "\r\n" and 0x1a as they are on Windows; text mode would hide a translation
  // made by the writer.
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file without the code under test, so planting a file does not use up
// the folder's one sweep. The stream's destructor flushes and closes it before the caller goes on.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The size comes from the string, so NUL bytes are written too. Tests of a null pointer or a
// negative length call WriteWholeFile directly, since a string can express neither.
bool Write(const std::string& path, const std::string& bytes, bool append) {
  return WriteWholeFile(path, bytes.data(), static_cast<int>(bytes.size()), append);
}

std::string Read(const std::string& path) {
  // Starts at -1 so that the check for 0 after a null result proves that ReadWholeFile set it.
  int length = -1;
  platform::MallocBuffer buffer = ReadWholeFile(path, length);
  if (buffer == nullptr) {
    EXPECT_EQ(length, 0);
    return "<null>";
  }
  // The explicit length keeps NUL bytes and turns an empty file into "", distinct from the
  // "<null>" of a failed read.
  return std::string(reinterpret_cast<const char*>(buffer.get()), length);
}

struct NameCase {
  const char* name;
  std::size_t size;  // to allow NUL bytes
  bool plain;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << Printable(std::string(c.name, c.size)); }

class PlainFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PlainFileNameTest, AcceptsOnlyNamesOfFilesInsideTheFolder) {
  const std::string name(GetParam().name, GetParam().size);
  EXPECT_EQ(IsPlainFileName(name), GetParam().plain) << "name: \"" << name << "\"";
}

// Takes string literals only, because sizeof counts the whole array: "a\0b" gives 4 - 1 = 3, where
// strlen would stop at 1. A pointer would give the pointer's size instead.
#define NAME(text, plain) \
  NameCase { text, sizeof(text) - 1, plain }
// The accepted names include near misses: "console" and "COM10" only begin like a device name, and
// "a..b" has dots without being made of them. The refused ones show that case, an extension and a
// space before the extension do not disguise a device ("nul.txt", "aux .gif").
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainFileNameTest,
    ::testing::Values(NAME("REPORTS", true), NAME("ez_DUNVIKCOMMON_MAINZONE", true),
                      NAME("banner.gif", true), NAME("200935749123", true), NAME(".hidden", true),
                      NAME("a..b", true), NAME("console", true), NAME("COM10", true),
                      NAME("", false), NAME(".", false), NAME("..", false), NAME("...", false),
                      NAME(".. ", false), NAME(" ", false), NAME("a\\b", false),
                      NAME("..\\x", false), NAME("a/b", false), NAME("../x", false),
                      NAME("c:x", false), NAME("a\0b", false), NAME("NUL", false),
                      NAME("nul.txt", false), NAME("Con", false), NAME("aux .gif", false),
                      NAME("com1", false), NAME("LPT9.log", false), NAME("CONOUT$", false)));
#undef NAME

TEST(StoredFilePathTest, JoinsFolderPrefixAndName) {
  EXPECT_EQ(StoredFilePath("dir", "REPORTS", "ri_"),
            std::string("dir") + platform::kPathSeparator + "ri_REPORTS");
  EXPECT_EQ(StoredFilePath("dir", "1234", ""),
            std::string("dir") + platform::kPathSeparator + "1234");
}

// Both the name and prefix + name have to be plain. "ez_" + ".." would pass as the whole "ez_..",
// so the name alone must be refused; "UL" passes alone, so the whole must be checked too.
TEST(StoredFilePathTest, RefusesEmptyFolderAndUnplainNames) {
  EXPECT_EQ(StoredFilePath("", "REPORTS", "ri_"), "");
  EXPECT_EQ(StoredFilePath("dir", "", "ez_"), "");
  EXPECT_EQ(StoredFilePath("dir", "x", "a/"), "");
  EXPECT_EQ(StoredFilePath("dir", "..", "ez_"), "");
  EXPECT_EQ(StoredFilePath("dir", ".", ""), "");
  EXPECT_EQ(StoredFilePath("dir", "..", ""), "");
  EXPECT_EQ(StoredFilePath("dir", "UL", "N"), "");  // "NUL" as a whole
}

// Names are server bytes: one that is not UTF-8 names no file (on Windows it
// would be converted lossily), one outside any ANSI code page does.
TEST(StoredFilePathTest, RefusesNamesThatAreNotUtf8) {
  struct Case {
    const char* name;
    bool stored;
  };
  const Case cases[] = {
      {"banner.gif", true},        {"\xd0\x94\xd0\xb0\xe3\x83\x87.gif", true},  // Cyrillic and CJK
      {"\xf0\x9f\x98\x80", true},                                               // beyond the BMP
      {"\xff\xfe.gif", false},     {"caf\xe9", false},                          // Latin-1
      {"\xc0\xaf", false},                                                      // overlong "/"
      {"\xed\xa0\x80", false},                                                  // a surrogate
      {"\xf4\x90\x80\x80", false},                                              // past U+10FFFF
      {"\xe3\x83", false}};                                                     // cut short
  for (const Case& c : cases) {
    EXPECT_EQ(!StoredFilePath("dir", c.name, "gf_").empty(), c.stored) << Printable(c.name);
  }
}

TEST(ReadWholeFileTest, MissingFileGivesNull) {
  TestFolder dir;
  EXPECT_EQ(Read(dir.File("missing")), "<null>");
  EXPECT_EQ(Read(""), "<null>");
}

TEST(ReadWholeFileTest, EmptyFileGivesNonNullBufferOfLengthZero) {
  TestFolder dir;
  Put(dir.File("empty"), "");
  int length = -1;
  platform::MallocBuffer buffer = ReadWholeFile(dir.File("empty"), length);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(length, 0);
}

TEST(ReadWholeFileTest, ReadsBytesUntranslated) {
  TestFolder dir;
  // The length 9 is needed because the constructor would otherwise stop at the NUL, after 6 bytes.
  // On Windows a text-mode read would also turn "\r\n" into "\n" and end at 0x1a.
  const std::string bytes("a\r\nb\nc\0\x1a\xff", 9);
  Put(dir.File("bin"), bytes);
  EXPECT_EQ(Read(dir.File("bin")), bytes);
}

TEST(ReadWholeFileTest, FolderGivesNull) {
  TestFolder dir;
  EXPECT_EQ(Read(dir.folder()), "<null>");
}

// A sparse file, so that nothing of that size is written or read.
TEST(ReadWholeFileTest, FileLargerThanIntGivesNull) {
  TestFolder dir;
  const std::string path = dir.File("huge");
  Put(path, "");
  std::error_code error;
  // 3 << 30 is 3,221,225,472, above the 2,147,483,647 that a 32-bit int holds; the ull suffix
  // keeps the shift itself from overflowing. The error_code overload lets a file system that
  // refuses the size skip the test instead of throwing.
  std::filesystem::resize_file(path, 3ull << 30, error);
  if (error) GTEST_SKIP() << "cannot make a large file here: " << error.message();
  EXPECT_EQ(Read(path), "<null>");
}

TEST(WriteWholeFileTest, ReplacesLongerFileWhole) {
  TestFolder dir;
  const std::string path = dir.File("f");
  // Writing 3 bytes over these 100 in place, without truncation, would leave 97 of the x's at the
  // end.
  ASSERT_TRUE(Write(path, std::string(100, 'x'), false));
  ASSERT_TRUE(Write(path, "a\nb", false));
  EXPECT_EQ(Contents(path), "a\nb");                      // a line feed stays one byte
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});  // no temporary left
}

TEST(WriteWholeFileTest, LengthZeroLeavesEmptyFile) {
  TestFolder dir;
  const std::string path = dir.File("f");
  Put(path, "old");
  // A null pointer is accepted here because there is nothing to read from it; with length 5 it is
  // refused.
  EXPECT_TRUE(WriteWholeFile(path, nullptr, 0, false));
  EXPECT_EQ(Contents(path), "");
}

TEST(WriteWholeFileTest, AppendAddsAtEndAndCreatesFile) {
  TestFolder dir;
  const std::string path = dir.File("list");
  ASSERT_TRUE(Write(path, "one\n", true));
  ASSERT_TRUE(Write(path, "two\n", true));
  EXPECT_EQ(Contents(path), "one\ntwo\n");
}

TEST(WriteWholeFileTest, RefusesBadArgumentsAndLeavesFileAlone) {
  TestFolder dir;
  const std::string path = dir.File("f");
  Put(path, "old");
  EXPECT_FALSE(WriteWholeFile(path, nullptr, 5, false));
  EXPECT_FALSE(WriteWholeFile(path, "abc", -1, false));
  EXPECT_FALSE(WriteWholeFile(path, nullptr, 5, true));
  EXPECT_FALSE(WriteWholeFile("", "abc", 3, false));
  EXPECT_EQ(Contents(path), "old");
  // Rules out a temporary file left by the refused calls as well as a new target.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
}

TEST(WriteWholeFileTest, MissingFolderFailsWithoutCreatingIt) {
  TestFolder dir;
  const std::string path = dir.File("absent") + platform::kPathSeparator + "f";
  EXPECT_FALSE(Write(path, "abc", false));
  EXPECT_FALSE(Write(path, "abc", true));
  EXPECT_TRUE(dir.Names().empty());
}

TEST(WriteWholeFileTest, CrashBeforeCommitLeavesOldFileIntact) {
  TestFolder dir;
  const std::string path = dir.File("cache");
  ASSERT_TRUE(Write(path, "old contents", false));
  const std::string fresh = "new";
  // Calling the two steps of a replacement separately stops it at the point between them, which
  // WriteWholeFile gives no chance to observe.
  const std::string temporary = WriteTemporaryFile(path, fresh.data(), 3);
  ASSERT_FALSE(temporary.empty());
  // The same folder matters: a move inside one folder is a plain rename, while one across volumes
  // would need a copy and could not be atomic.
  EXPECT_EQ(std::filesystem::path(temporary).parent_path(), std::filesystem::path(dir.folder()));
  // The process stops here: the old file is whole and readable.
  EXPECT_EQ(Read(path), "old contents");
  EXPECT_EQ(Contents(temporary), "new");
  ASSERT_TRUE(CommitTemporaryFile(temporary, path));
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"cache"});
}

TEST(WriteWholeFileTest, EachTemporaryFileHasItsOwnName) {
  TestFolder dir;
  const std::string path = dir.File("f");
  const std::string a = WriteTemporaryFile(path, "a", 1);
  const std::string b = WriteTemporaryFile(path, "b", 1);
  // If just one of the calls failed, its empty path would still differ from the other, so the
  // inequality alone would not show it.
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(Contents(a), "a");
  EXPECT_EQ(Contents(b), "b");
}

TEST(WriteWholeFileTest, FailedCommitRemovesTemporaryAndKeepsTarget) {
  TestFolder dir;
  const std::string path = dir.File("f");
  Put(path, "old");
  EXPECT_FALSE(CommitTemporaryFile(dir.File("never-written.tmp"), path));
  EXPECT_FALSE(CommitTemporaryFile("", path));
  EXPECT_EQ(Contents(path), "old");
  // A folder in the way of the target: the move fails.
  const std::string blocked = dir.File("blocked");
  std::filesystem::create_directory(blocked);
  // Makes `blocked` a folder that is not empty, which a rename cannot displace.
  std::filesystem::create_directory(blocked + platform::kPathSeparator + "inner");
  // The temporary lands beside `blocked`, in the scratch folder, so this step succeeds and only
  // the commit fails.
  const std::string temporary = WriteTemporaryFile(blocked, "x", 1);
  ASSERT_FALSE(temporary.empty());
  EXPECT_FALSE(CommitTemporaryFile(temporary, blocked));
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

// Readers racing a writer see one whole version or another, never a part,
// and an open reader never makes a replacement fail (on Windows, a handle
// without delete sharing makes the move fail while it is open).
TEST(WriteWholeFileTest, ConcurrentReaderNeitherSeesPartsNorBlocksWrites) {
  TestFolder dir;
  const std::string path = dir.File("shared");
  // The two versions differ in both length and letter, so a truncated read or a mixture equals
  // neither.
  const std::string a(4096, 'a');
  const std::string b(8192, 'b');
  ASSERT_TRUE(Write(path, a, false));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> missing{0};
  std::atomic<int> reads{0};
  // The thread only counts, and the totals are judged after the join. It holds references to this
  // test's locals, so it has to be joined before they go out of scope.
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = Read(path);
      ++reads;
      if (seen == "<null>") {
        ++missing;
      } else if (seen != a && seen != b) {
        ++torn;
      }
    }
  });
  // Failures are counted because an ASSERT would return from the test with the thread still
  // joinable, and destroying such a thread ends the process.
  int failed_writes = 0;
  for (int i = 0; i < 200; ++i) {
    // Even rounds write b and odd ones a, so the last round, 199, leaves a.
    if (!Write(path, (i % 2) ? a : b, false)) ++failed_writes;
  }
  // Must come before the join, or the reader would loop on and the join would not return.
  done = true;
  reader.join();
  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_TRUE(Read(path) == a);  // the last write
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"shared"});
}

// The longest name that this folder takes for a file made directly.
std::string LongestDirectName(const TestFolder& dir) {
  // Starts at 255, the longest name on common file systems, and goes down because a limit on the
  // whole path may allow less here.
  for (std::size_t size = 255; size > 0; --size) {
    const std::string name(size, 'n');
    // Opening with fopen tests what the folder itself takes, independent of WriteWholeFile. The
    // probe is removed again so that the caller starts with an empty folder.
    std::FILE* file = std::fopen(dir.File(name).c_str(), "wb");
    if (file == nullptr) continue;
    std::fclose(file);
    platform::RemoveFile(dir.File(name));
    return name;
  }
  return "";
}

// The temporary file's name does not grow with the target's, so whatever
// name can be written directly can also be replaced atomically.
TEST(WriteWholeFileTest, LongestDirectNameCanBeReplacedToo) {
  TestFolder dir;
  const std::string name = LongestDirectName(dir);
  // A temporary name has 3 + 8 + 4 = 15 characters, so the target is longer than it. The check
  // also catches the empty result of a failed probe.
  ASSERT_GT(name.size(), 20u);
  EXPECT_TRUE(Write(dir.File(name), "x", false));
  EXPECT_TRUE(Write(dir.File(name), "yz", false));
  EXPECT_EQ(Contents(dir.File(name)), "yz");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
}

// Backdates the file by `age`. The time is taken from the file clock because last_write_time
// expects that clock's time points; this overload throws on failure, which fails the test.
void SetAge(const std::string& path, std::chrono::seconds age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// Only temporary files of our own pattern old enough to belong to no live
// writer go, and only at the first write of the process into the folder.
TEST(WriteWholeFileTest, FirstWriteIntoFolderRemovesStaleTemporaryFiles) {
  // With the limit at 600 seconds these are 660 and 540, a minute to either side, so the time the
  // test takes to run does not move a file across the limit.
  const std::chrono::seconds kOld = kStaleTemporaryAge + std::chrono::minutes(1);
  const std::chrono::seconds kYoung = kStaleTemporaryAge - std::chrono::minutes(1);
  // What a writer that crashed before its commit leaves behind.
  TestFolder other;
  // A name made by the real writer ties the sweep's pattern to the one used for creation. It is
  // made in another folder because writing it into `dir` would already trigger the sweep there.
  const std::string crashed = WriteTemporaryFile(other.File("cache"), "x", 1);
  ASSERT_FALSE(crashed.empty());
  const std::string crashed_name = crashed.substr(platform::FileNameStart(crashed));

  TestFolder dir;
  // The files that stay despite their age each miss the pattern in one way: upper-case digits,
  // seven digits instead of eight, text before it or text after it; the last is an ordinary stored
  // file.
  const struct {
    std::string name;
    std::chrono::seconds age;
    bool stays;
  } files[] = {
      {crashed_name, kOld, false},         {"~qx0123abcd.tmp", kOld, false},
      {"~qx89abcdef.tmp", kYoung, true},  // a live writer's, perhaps
      {"~qx4567CDEF.tmp", kOld, true},    // not the pattern
      {"~qx0123abc.tmp", kOld, true},      {"a~qx0123abcd.tmp", kOld, true},
      {"~qx0123abcd.tmp.bak", kOld, true}, {"gf_banner.gif", kOld, true},
  };
  std::vector<std::string> expected = {"f"};
  for (const auto& file : files) {
    Put(dir.File(file.name), "old");
    SetAge(dir.File(file.name), file.age);
    if (file.stays) expected.push_back(file.name);
  }
  // Vectors compare position by position, so the expected names need a fixed order.
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(Write(dir.File("f"), "new", false));
  EXPECT_EQ(dir.Names(), expected);

  // Later writes into the same folder do not look again.
  Put(dir.File("~qx00000000.tmp"), "old");
  SetAge(dir.File("~qx00000000.tmp"), kOld);
  // One append and one replacement follow, so neither kind of write may sweep a second time.
  ASSERT_TRUE(Write(dir.File("f"), "newer", true));
  ASSERT_TRUE(Write(dir.File("f"), "newest", false));
  EXPECT_TRUE(std::filesystem::exists(dir.File("~qx00000000.tmp")));
}

TEST(WriteWholeFileTest, FirstAppendIntoFolderRemovesStaleTemporaryFiles) {
  TestFolder dir;
  Put(dir.File("~qx0123abcd.tmp"), "old");
  SetAge(dir.File("~qx0123abcd.tmp"), kStaleTemporaryAge + std::chrono::minutes(1));
  // The sweep is not tied to replacements: an append, which makes no temporary file, triggers it
  // too when it comes first.
  ASSERT_TRUE(AppendStoredText("1", dir.folder(), "REPORTS", "ri_", "\n"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"ri_REPORTS"});
}

TEST(AppendStoredTextTest, AppendsLineAndSuffix) {
  TestFolder dir;
  EXPECT_TRUE(AppendStoredText("111", dir.folder(), "REPORTS", "ri_", "\n"));
  EXPECT_TRUE(AppendStoredText("222", dir.folder(), "REPORTS", "ri_", "\n"));
  EXPECT_EQ(Contents(dir.File("ri_REPORTS")), "111\n222\n");
}

TEST(AppendStoredTextTest, EmptyFolderWritesNothing) {
  const std::string name = "QUIBEXTEST_" + std::to_string(std::rand());
  EXPECT_FALSE(AppendStoredText("111", "", name, "ri_", "\n"));
  // With an empty folder, plain joining would give a path in the root, and dropping the separator
  // one in the working directory; both places are checked.
  EXPECT_FALSE(std::filesystem::exists(std::string(platform::kPathSeparator) + "ri_" + name));
  EXPECT_FALSE(std::filesystem::exists("ri_" + name));
}

TEST(AppendStoredTextTest, UnplainNameWritesNothing) {
  TestFolder dir;
  // The folder really exists, so "..", separator, "x" would resolve to a writable place in `dir`.
  // If the name were let through, the file would appear in the final listing.
  std::filesystem::create_directory(dir.File("sub"));
  const std::string escaping = std::string("..") + platform::kPathSeparator + "x";
  EXPECT_FALSE(AppendStoredText("1", dir.File("sub"), escaping, "", "\n"));
  EXPECT_FALSE(AppendStoredText("1", dir.folder(), "a/b", "", "\n"));
  // Without the check on the name alone, this would write a file called just "ri_".
  EXPECT_FALSE(AppendStoredText("1", dir.folder(), "", "ri_", "\n"));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub"});
}

}  // namespace
}  // namespace ADE
