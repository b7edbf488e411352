#include "host/ini_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/support/test_folder.h"

namespace Wrapper {
namespace {

// One text and one question to it. `what` is printed when the row fails, and `value` is compared
// only when `found` is true.
struct LookupCase {
  const char* what;
  const char* text;
  const char* section;
  const char* key;
  bool found;
  const char* value;
};

// To cover another format rule, add a row here. A row that expects nothing to be found leaves its
// value empty, and that value is then ignored.
const LookupCase kLookups[] = {
    {"plain pair", "[quibex]\nonstart=0\n", "quibex", "onstart", true, "0"},
    {"CRLF line ends leave no CR in the value", "[quibex]\r\nbannertime=7\r\nonexit=1\r\n",
     "quibex", "bannertime", true, "7"},
    {"last line without a line end", "[quibex]\nonexit=0", "quibex", "onexit", true, "0"},
    {"blanks around names and values", "  [ quibex ]  \n\t onstart \t=  00 \n", "quibex", "onstart",
     true, "00"},
    {"names without regard to case", "[QuiBex]\nOnStart=0\n", "quibex", "ONSTART", true, "0"},
    {"comment line is skipped", "[quibex]\n;onstart=0\n  ; bannertime=5\n", "quibex", "onstart",
     false, ""},
    {"semicolon inside a value is kept", "[quibex]\npassphrase=a;b\n", "quibex", "passphrase", true,
     "a;b"},
    {"equals sign inside a value is kept", "[quibex]\nserver=a=b\n", "quibex", "server", true,
     "a=b"},
    {"key of another section is not found", "[other]\nonstart=0\n[quibex]\n", "quibex", "onstart",
     false, ""},
    {"section reopened later", "[quibex]\na=1\n[x]\n[quibex]\nb=2\n", "quibex", "b", true, "2"},
    {"first value of a repeated key holds", "[quibex]\nk=first\nk=second\n", "quibex", "k", true,
     "first"},
    {"pairs before any header are in section \"\"", "k=v\n[quibex]\n", "", "k", true, "v"},
    {"empty value is found and empty", "[quibex]\nbannertime=\n", "quibex", "bannertime", true, ""},
    {"byte order mark skipped", "\xEF\xBB\xBF[quibex]\nk=v\n", "quibex", "k", true, "v"},
    {"line without equals is skipped", "[quibex]\ngarbage\nk=v\n", "quibex", "garbage", false, ""},
    {"header without bracket keeps the section", "[quibex]\n[broken\nk=v\n", "quibex", "k", true,
     "v"},
    {"empty key is skipped", "[quibex]\n=v\n", "quibex", "", false, ""},
};

class IniLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookupTest, FindsWhatTheFileSays) {
  const LookupCase& c = GetParam();
  const IniData data = IniData::Parse(c.text);
  // A marker no row expects as a value, so the last check also proves that a failed Find leaves
  // the output as it was.
  std::string value = "untouched";
  EXPECT_EQ(data.Find(c.section, c.key, &value), c.found) << c.what;
  EXPECT_EQ(value, c.found ? c.value : "untouched") << c.what;
}

// ValuesIn copies the rows, but their pointers still lead to string literals, which live as long
// as the program.
INSTANTIATE_TEST_SUITE_P(Cases, IniLookupTest, ::testing::ValuesIn(kLookups));

// Found by the INI fuzzer: with section and key joined by a NUL, the pair
// "b\0c" of [a] was the pair "c" of [a\0b] and answered its value.
TEST(IniDataTest, NamesHoldingANulByteStayInTheirOwnSection) {
  // The length is given because a plain C string would stop at the first NUL: 6 + 4 bytes for the
  // first section and its pair, 4 + 6 for the second, 20 in all.
  const IniData ini = IniData::Parse(std::string("[a\0b]\nc=1\n[a]\nb\0c=2\n", 20));
  std::string value;
  // Were the names joined by a NUL, both pairs would share one key and the first value, "1", would
  // answer here.
  ASSERT_TRUE(ini.Find("a", std::string("b\0c", 3), &value));
  EXPECT_EQ(value, "2");
  ASSERT_TRUE(ini.Find(std::string("a\0b", 3), "c", &value));
  EXPECT_EQ(value, "1");
}

TEST(IniPathTest, RelativeNamesGoIntoTheFolderAbsoluteOnesStay) {
  // With no folder the name comes back unchanged, without a separator in front.
  EXPECT_EQ(ResolveIniPath("", "quibex.ini"), "quibex.ini");
  const std::string joined = ResolveIniPath("cfg", "quibex.ini");
  EXPECT_EQ(joined.substr(0, 3), "cfg");
  EXPECT_EQ(joined.substr(joined.size() - 10), "quibex.ini");
  // 3 for "cfg", 1 for the separator and 10 for "quibex.ini". Checking the length and both ends
  // leaves open which separator the platform uses.
  EXPECT_EQ(joined.size(), 14u);
  // A rooted name ignores the folder, also on Windows, where it lacks a drive and only the root
  // directory test recognises it.
  EXPECT_EQ(ResolveIniPath("cfg", "/etc/quibex.ini"), "/etc/quibex.ini");
}

// A folder outside the ANSI code page: the INI file in it is found and read
// through its UTF-8 name.
TEST(IniPathTest, AnIniFileInAFolderOutsideTheAnsiCodePageIsRead) {
  QuibexTest::TestFolder dir;
  const std::string folder = dir.File(u8"設定_настройки");
  ASSERT_TRUE(platform::CreateFolders(folder));
  const std::string path = ResolveIniPath(folder, "quibex.ini");
  std::FILE* out = platform::OpenFile(path, "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("[quibex]\nbannertime=7\n", out);
  std::fclose(out);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(folder) / "quibex.ini"));
  std::string text;
  ASSERT_TRUE(ReadWholeFile(path, &text));
  std::string value;
  ASSERT_TRUE(IniData::Parse(text).Find("quibex", "bannertime", &value));
  EXPECT_EQ(value, "7");
}

}  // namespace
}  // namespace Wrapper
