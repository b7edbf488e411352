#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_lock.h"

namespace platform {
namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    // The random suffix keeps test processes that run at once out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("quibex_platform_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
  }
  ~FilesTest() override {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Folder() const { return folder_.string(); }
  std::string File(const std::string& name) const { return Folder() + kPathSeparator + name; }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }

  std::string Contents(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    // The marker tells a missing file from an empty one, which gives an empty string.
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path folder_;
};

// Reads from the stream's current position, not from the start of the file; a read error ends the
// loop just as the end of the file does.
std::string ReadAll(std::FILE* file) {
  std::string bytes;
  char chunk[256];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  return bytes;
}

// On Windows a file opened without delete sharing can be neither moved nor
// removed until it is closed.
TEST_F(FilesTest, OpenFileCanBeMovedAndRemovedMeanwhile) {
  Put("fresh", "new");
  std::FILE* reader = OpenSharedFile(File("fresh"), FileOpenMode::kRead);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(ReplaceFileAtomically(File("fresh"), File("target")));
  EXPECT_EQ(Contents("target"), "new");
  std::FILE* appender = OpenSharedFile(File("target"), FileOpenMode::kAppend);
  ASSERT_NE(appender, nullptr);
  EXPECT_TRUE(RemoveFile(File("target")));
  EXPECT_EQ(ReadAll(reader), "new");  // the open handle still reads the file
  std::fclose(appender);
  std::fclose(reader);
  // Checked only after both handles are closed, because on Windows a removed name may linger until
  // its last handle goes.
  EXPECT_EQ(Contents("target"), "<missing>");
}

TEST_F(FilesTest, OpenModesCreateAppendAndRefuse) {
  std::FILE* created = OpenSharedFile(File("f"), FileOpenMode::kCreateNew);
  ASSERT_NE(created, nullptr);
  std::fputs("a\nb", created);
  std::fclose(created);
  EXPECT_EQ(OpenSharedFile(File("f"), FileOpenMode::kCreateNew), nullptr);  // exists
  std::FILE* appended = OpenSharedFile(File("f"), FileOpenMode::kAppend);
  ASSERT_NE(appended, nullptr);
  std::fputs("\n", appended);
  std::fclose(appended);
  EXPECT_EQ(Contents("f"), "a\nb\n");  // untranslated
  EXPECT_EQ(OpenSharedFile(File("missing"), FileOpenMode::kRead), nullptr);
  EXPECT_EQ(OpenSharedFile(Folder(), FileOpenMode::kRead), nullptr);
  // Append mode creates a missing file, but not the missing folder it would be in.
  EXPECT_EQ(OpenSharedFile(File("no") + kPathSeparator + "f", FileOpenMode::kAppend), nullptr);
}

TEST_F(FilesTest, SyncFileHandsBufferedBytesToTheSystem) {
  std::FILE* file = OpenSharedFile(File("f"), FileOpenMode::kCreateNew);
  ASSERT_NE(file, nullptr);
  // So short a text normally stays in the stream's buffer, so Contents can see it only once
  // SyncFile has flushed it.
  std::fputs("buffered", file);
  EXPECT_TRUE(SyncFile(file));
  EXPECT_EQ(Contents("f"), "buffered");  // seen through another handle before the close
  std::fclose(file);
  EXPECT_TRUE(SyncFolder(Folder()));
  EXPECT_TRUE(SyncFolder(Folder() + kPathSeparator));
}

TEST(FileNameStartTest, FindsTheNameAfterTheLastSeparator) {
  const std::string sep = kPathSeparator;
  EXPECT_EQ(FileNameStart("name"), 0u);
  EXPECT_EQ(FileNameStart(""), 0u);
  EXPECT_EQ(FileNameStart("dir" + sep + "name"), 4u);
  EXPECT_EQ(FileNameStart("a" + sep + "b" + sep + "name"), 4u);
  EXPECT_EQ(FileNameStart(sep + "name"), 1u);
  // Nothing follows the separator at index 3, so the start equals the length, 4, and the name is
  // empty.
  EXPECT_EQ(FileNameStart("dir" + sep), 4u);
}

TEST_F(FilesTest, FilesOlderThanListsOnlyOldPlainFilesAndPlainFileNamesAll) {
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const char* name : {"old", "new", "future"}) Put(name, "x");
  std::filesystem::create_directory(File("folder"));  // never listed
  std::filesystem::last_write_time(File("old"), now - std::chrono::hours(2));
  std::filesystem::last_write_time(File("future"), now + std::chrono::hours(2));
  EXPECT_EQ(FilesOlderThan(Folder(), std::chrono::hours(1)), std::vector<std::string>{"old"});
  // An age of zero puts the cut-off at the present, so the file dated two hours ahead is left out
  // while the one just written counts.
  std::vector<std::string> all = FilesOlderThan(Folder() + kPathSeparator, std::chrono::seconds(0));
  // The order of a folder listing is not fixed, so names are sorted before they are compared.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"new", "old"}));
  EXPECT_TRUE(FilesOlderThan(File("missing"), std::chrono::seconds(0)).empty());
  std::vector<std::string> names = PlainFileNames(Folder());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"future", "new", "old"}));
  EXPECT_TRUE(PlainFileNames(File("missing")).empty());
}

TEST_F(FilesTest, TouchFileMakesAnOldFileNewAndRefusesWhatIsNoFile) {
  Put("old", "x");
  std::filesystem::last_write_time(
      File("old"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_TRUE(TouchFile(File("old")));
  EXPECT_TRUE(FilesOlderThan(Folder(), std::chrono::hours(1)).empty());
  EXPECT_EQ(Contents("old"), "x");
  EXPECT_FALSE(TouchFile(File("missing")));
  std::filesystem::create_directory(File("folder"));
  EXPECT_FALSE(TouchFile(File("folder")));
}

constexpr std::chrono::milliseconds kLongWait{60000};

bool Exists(const std::string& utf8_path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::u8path(utf8_path), error);
}

// Paths are UTF-8 inside: a folder and files whose names lie outside any
// ANSI code page are made, found and used under their true names.
TEST_F(FilesTest, NamesOutsideTheAnsiCodePageAreUsedAsTheyAre) {
  const std::string folder = File(u8"Данные_データ");
  const std::string sep = kPathSeparator;
  ASSERT_TRUE(CreateFolders(folder + sep + u8"下"));
  EXPECT_TRUE(Exists(folder + sep + u8"下"));
  const std::string file = folder + sep + u8"файл_ファイル";
  std::FILE* out = OpenSharedFile(file, FileOpenMode::kCreateNew);
  ASSERT_NE(out, nullptr);
  std::fputs("abc", out);
  std::fclose(out);
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(PlainFileNames(folder), std::vector<std::string>{u8"файл_ファイル"});
  std::uint64_t size = 0;
  ASSERT_TRUE(FileSize(file, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(ResizeFile(file, 1));
  ASSERT_TRUE(FileSize(file, &size));
  EXPECT_EQ(size, 1u);
  EXPECT_TRUE(TouchFile(file));
  const std::string moved = folder + sep + u8"ключ_鍵";
  ASSERT_TRUE(ReplaceFileAtomically(file, moved));
  EXPECT_TRUE(Exists(moved));
  EXPECT_FALSE(Exists(file));
  {
    FileLock lock(folder + sep + u8"замок", kLongWait);
    EXPECT_TRUE(lock.held());
  }
  EXPECT_TRUE(Exists(folder + sep + u8"замок"));
  EXPECT_TRUE(RemoveFile(moved));
  EXPECT_FALSE(Exists(moved));
}

TEST_F(FilesTest, SecondFileLockWaitsUntilTheFirstIsReleased) {
  const std::string path = File("lock");
  std::atomic<bool> second_held{false};
  std::thread second;
  {
    FileLock first(path, kLongWait);
    ASSERT_TRUE(first.held());
    second = std::thread([&] {
      FileLock lock(path, kLongWait);
      second_held = lock.held();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_held) << "two holders at once";
  }
  second.join();
  EXPECT_TRUE(second_held);
  EXPECT_FALSE(FileLock(File("no folder") + kPathSeparator + "lock", kLongWait).held());
  EXPECT_FALSE(FileLock("", kLongWait).held());
}

TEST_F(FilesTest, FileLockKeptByAnotherHolderTimesOutAfterItsWait) {
  const std::string path = File("lock");
  FileLock first(path, kLongWait);
  ASSERT_TRUE(first.held());
  FileLock second(path, std::chrono::milliseconds(100));
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.timed_out());
  EXPECT_FALSE(first.timed_out());
}

}  // namespace
}  // namespace platform
