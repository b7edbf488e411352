// File names for saved banners from place ids that the server chose.
#include "tools/sample_host/banner_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/test_folder.h"

namespace SampleHost {
namespace {

// Each row gives a place id and the exact name expected for it. The rows cover separators, dots, a
// drive, an empty id, device names in either case, a longer word that only starts with a device
// name, a non-ASCII letter and an overlong id.
TEST(BannerFilesTest, PlaceIdsBecomePlainFileNames) {
  const struct {
    std::wstring place;
    const char* name;
  } cases[] = {
      {L"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "DUNVIK_MAINZONE_PAIDGAME_BEFORE.bmp"},
      {L"../escaped", "___escaped.bmp"},
      {L"..", "__.bmp"},
      {L"/etc/passwd", "_etc_passwd.bmp"},
      {L"C:\\Windows\\x", "C__Windows_x.bmp"},
      {L"", "_.bmp"},
      {L"con", "_con.bmp"},
      {L"COM7", "_COM7.bmp"},
      {L"CONSOLE", "CONSOLE.bmp"},
      {L"caf\u00e9 b-1", "caf__b-1.bmp"},
      {std::wstring(300, L'p'), nullptr},  // cut to 100 characters
  };
  for (const auto& c : cases) {
    // A fresh set for each case keeps a number from being added.
    std::set<std::string> taken;
    const std::string name = BannerFileName(c.place, "BM....", &taken);
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_EQ(name, std::string(100, 'p') + ".bmp");
    }
    EXPECT_EQ(taken, std::set<std::string>{name});
  }
}

// One set is shared by the calls, so their order matters: three ids that map to "a_b" get no
// number, "-2" and "-3", and the PNG starts again without one because its extension differs.
TEST(BannerFilesTest, NamesThatWouldCollideAreNumberedAndTheExtensionFollowsTheBytes) {
  std::set<std::string> taken;
  EXPECT_EQ(BannerFileName(L"a/b", "GIF89a", &taken), "a_b.gif");
  EXPECT_EQ(BannerFileName(L"a_b", "GIF89a", &taken), "a_b-2.gif");
  EXPECT_EQ(BannerFileName(L"a:b", "GIF89a", &taken), "a_b-3.gif");
  EXPECT_EQ(BannerFileName(L"a_b", "\x89PNG", &taken), "a_b.png");
  EXPECT_EQ(BannerFileName(L"j", "\xff\xd8\xff\xe0", &taken), "j.jpg");
  EXPECT_EQ(BannerFileName(L"x", "", &taken), "x.bin");
}

// The target is a subfolder, so that "../x.bmp" would land in the test's own folder, where the
// check below can see it.
TEST(BannerFilesTest, WritesOnlyAPlainNameIntoTheFolder) {
  QuibexTest::TestFolder folder;
  const std::string saved = folder.File("saved");
  std::filesystem::create_directories(saved);
  std::string path;
  for (const char* name : {"", ".", "..", "../x.bmp", "a/b.bmp", "a\\b.bmp", "/abs.bmp", "C:x"}) {
    EXPECT_FALSE(WriteBannerFile(saved, name, "bytes", &path)) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(saved));
  EXPECT_FALSE(std::filesystem::exists(folder.File("x.bmp")));
  // ASSERT stops here on failure, since the read below needs the file.
  ASSERT_TRUE(WriteBannerFile(saved, "b.bmp", "bytes", &path));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "bytes");
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(saved));
}

}  // namespace
}  // namespace SampleHost
