/*
 * Saves and loads messages in a temporary folder, then checks three things: the returned bool, the
 * loaded fields and the names left in the folder. Two builders supply the messages, one rich in
 * banner items and one in report fields, so that loading one kind over the other exposes
 * leftovers. Message equality skips `buffer`, so tests that care about it compare it separately.
 * The cipher depends on a pass phrase shared by the process, which the fixture sets before each
 * test and clears afterwards.
 */
#include "ade/message_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ade/file_cipher.h"
#include "ade/file_utilities.h"
#include "ade/message.h"
#include "platform/files.h"
#include "tests/support/printable.h"
#include "tests/support/test_folder.h"

namespace ADE {
namespace {

using QuibexTest::Printable;
using QuibexTest::TestFolder;

// Binary mode keeps Windows from translating line ends in encrypted bytes. A file that cannot be
// opened gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The index makes each item distinct: item 0 is "banner0.gif" at "place0", item 1 "banner1.gif" at
// "place1". Lost or reordered items therefore break equality.
Message ZoneReply(const std::string& zone, int items) {
  Message m(kZoneKind, "", "SRV", kProtocolVersion);
  m.zone = zone;
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    m.AppendBannerItem({"banner" + n + ".gif", "place" + n, "a", "b", "0.1", "0.2", "c",
                        "01.01.2009 00:00:00", "31.12.2030 23:59:59"});
  }
  return m;
}

// Fills what ZoneReply leaves empty, and leaves the zone and the banner items empty in turn. Each
// call builds an equal message, so a fresh one can serve as the expected value.
Message Report() {
  Message m(kReportKind, "t1", "DUNVIKCOMMON", kProtocolVersion);
  m.text4 = "t4";
  m.placeId = "p";
  m.contentName = "c";
  m.sentTime = "2009.3.5 7:4:9";
  m.reportId = "200935749123";
  m.AppendDisplayReport({"c", "p", "0.5", "0.25", "1500", "2009.3.5 7:4:8", "DUNVIKCOMMON"});
  // Only the last entry is set, and with a negative number, so both its position and its sign must
  // survive.
  m.entries[2] = {"entry", -9};
  // The explicit length keeps the leading zero byte, at which a C string would end.
  m.SetBlob1("\0\1\2", 3);
  m.SetBlob2("client data", 11);
  return m;
}

class MessageFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Transport::SetPassPhrase("message file test phrase"); }
  void TearDown() override { Transport::ClearPassPhrase(); }

  TestFolder dir_;
};

TEST_F(MessageFileTest, SaveThenLoadRoundTripsEveryField) {
  const Message saved = Report();
  ASSERT_TRUE(SaveMessage(&saved, dir_.folder(), "200935749123", ""));
  // Holds a zone and two banner items that the saved message lacks, so equality below also proves
  // that loading clears old fields.
  Message loaded = ZoneReply("stale", 2);
  ASSERT_TRUE(LoadMessage(&loaded, dir_.folder(), "200935749123", ""));
  EXPECT_EQ(loaded, saved);
  // A copy is serialized, because `saved` must keep its empty buffer for the last check.
  Message expected = saved;
  expected.Serialize();
  EXPECT_EQ(loaded.buffer, expected.buffer);
  EXPECT_TRUE(saved.buffer.empty());  // the saved message is not touched
}

TEST_F(MessageFileTest, StoresSerializedFormEncryptedWithoutHeader) {
  Message m = ZoneReply("Z", 1);
  ASSERT_TRUE(SaveMessage(&m, dir_.folder(), "Z", "ez_"));
  m.Serialize();
  const std::string stored = Contents(dir_.File("ez_Z"));
  // Equal sizes leave no room for a header, a stored length or padding.
  ASSERT_EQ(stored.size(), m.buffer.size());
  EXPECT_NE(stored, m.buffer);
  int length = static_cast<int>(stored.size());
  platform::MallocBuffer plain = DecryptFileData(stored.data(), length);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.get()), length), m.buffer);
}

TEST_F(MessageFileTest, SaveReplacesLargerFileWhole) {
  const Message big = ZoneReply("Z", 50);
  const Message small = ZoneReply("Z", 1);
  ASSERT_TRUE(SaveMessage(&big, dir_.folder(), "Z", "ez_"));
  ASSERT_TRUE(SaveMessage(&small, dir_.folder(), "Z", "ez_"));
  Message loaded;
  ASSERT_TRUE(LoadMessage(&loaded, dir_.folder(), "Z", "ez_"));
  EXPECT_EQ(loaded, small);
  // A single name shows that the second save reused the file and left no temporary one beside it.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"ez_Z"});
}

TEST_F(MessageFileTest, CrashBetweenWriteAndReplaceKeepsOldMessageLoadable) {
  const Message old_reply = ZoneReply("Z", 3);
  ASSERT_TRUE(SaveMessage(&old_reply, dir_.folder(), "Z", "ez_"));
  // The first half of saving a new reply: a temporary file with the new
  // bytes, never moved into place.
  Message new_reply = ZoneReply("Z", 1);
  // The bytes are encrypted by hand from `buffer`, which stays empty until this call.
  new_reply.Serialize();
  int length = static_cast<int>(new_reply.buffer.size());
  platform::MallocBuffer encrypted = EncryptFileData(new_reply.buffer.data(), length);
  ASSERT_NE(encrypted, nullptr);
  const std::string temporary = WriteTemporaryFile(dir_.File("ez_Z"), encrypted.get(), length);
  ASSERT_FALSE(temporary.empty());
  Message loaded;
  ASSERT_TRUE(LoadMessage(&loaded, dir_.folder(), "Z", "ez_"));
  // Three items rather than one tell the old reply from the new.
  EXPECT_EQ(loaded, old_reply);
}

TEST_F(MessageFileTest, LoadOfMissingFileLeavesMessageUnchanged) {
  Message m = Report();
  m.Serialize();
  const Message before = m;
  EXPECT_FALSE(LoadMessage(&m, dir_.folder(), "missing", "gf_"));
  EXPECT_EQ(m, before);
  EXPECT_EQ(m.buffer, before.buffer);
}

TEST_F(MessageFileTest, DamagedFileLoadsAsEmptyMessage) {
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // load. It is stored unencrypted; decrypting it still succeeds and yields bytes that do not
  // parse.
  std::ofstream(dir_.File("gf_banner"), std::ios::binary) << "not a message at all";
  Message m = Report();
  EXPECT_TRUE(LoadMessage(&m, dir_.folder(), "banner", "gf_"));
  EXPECT_EQ(m, Message());
  EXPECT_EQ(m.kind, 0);
}

TEST_F(MessageFileTest, EmptyFileLoadsAsEmptyMessage) {
  std::ofstream(dir_.File("gf_empty"), std::ios::binary).flush();
  Message m = Report();
  // Success here requires non-null buffers from reading and decrypting zero bytes, since
  // LoadMessage takes null as failure.
  EXPECT_TRUE(LoadMessage(&m, dir_.folder(), "empty", "gf_"));
  EXPECT_EQ(m, Message());
}

TEST_F(MessageFileTest, NullMessageIsRefused) {
  EXPECT_FALSE(SaveMessage(nullptr, dir_.folder(), "x", ""));
  EXPECT_FALSE(LoadMessage(nullptr, dir_.folder(), "x", ""));
  EXPECT_TRUE(dir_.Names().empty());
}

struct RefusedName {
  std::string name;
  std::string prefix;
};

// GoogleTest finds this overload through the parameter's namespace and uses it to describe a case.
// Printable is applied because one name holds a NUL byte.
void PrintTo(const RefusedName& c, std::ostream* os) { *os << Printable(c.prefix + "|" + c.name); }

class MessageFileNameTest : public MessageFileTest,
                            public ::testing::WithParamInterface<RefusedName> {};

// Whatever zone or content name a reply carries, no file outside the folder
// is written or read.
TEST_P(MessageFileNameTest, RefusesNameThatIsNotPlain) {
  // Storage goes one level down, so that a name climbing out lands in the test's own folder:
  // "../target" from "inner" would reach "target" beside it, where Names() shows it.
  std::filesystem::create_directory(dir_.File("inner"));
  const std::string inner = dir_.File("inner");
  const Message m = ZoneReply("Z", 1);
  EXPECT_FALSE(SaveMessage(&m, inner, GetParam().name, GetParam().prefix));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"inner"});
  EXPECT_TRUE(std::filesystem::is_empty(inner));
  // A file where an escaping name would lead must not be loaded either.
  ASSERT_TRUE(SaveMessage(&m, dir_.folder(), "target", ""));
  Message loaded = Report();
  const Message before = loaded;
  EXPECT_FALSE(LoadMessage(&loaded, inner, GetParam().name, GetParam().prefix));
  EXPECT_EQ(loaded, before);
}

// Names and prefixes are tested apart and joined. "ez_" with an empty name is refused although the
// joined name is not empty, and "N" with "UL" forms NUL, a Windows device name that neither part
// shows alone. The length 7 keeps the characters after the NUL byte.
INSTANTIATE_TEST_SUITE_P(Cases, MessageFileNameTest,
                         ::testing::Values(RefusedName{"..\\target", ""},
                                           RefusedName{"../target", ""}, RefusedName{"a\\b", "ez_"},
                                           RefusedName{"a/b", "gf_"}, RefusedName{"C:target", ""},
                                           RefusedName{"", "ez_"}, RefusedName{"", ""},
                                           RefusedName{".", ""}, RefusedName{"..", ""},
                                           RefusedName{std::string("tar\0get", 7), ""},
                                           RefusedName{"target", "../"}, RefusedName{"UL", "N"}));

TEST_F(MessageFileTest, EmptyFolderMeansNoStorage) {
  const std::string name = "QUIBEXTEST_" + std::to_string(std::rand());
  const Message m = ZoneReply("Z", 1);
  EXPECT_FALSE(SaveMessage(&m, "", name, "ez_"));
  // Joining an empty folder, the separator and the name would lead to the root of the file system;
  // the next check covers the working directory.
  EXPECT_FALSE(std::filesystem::exists(std::string(platform::kPathSeparator) + "ez_" + name));
  EXPECT_FALSE(std::filesystem::exists("ez_" + name));
  Message loaded = Report();
  EXPECT_FALSE(LoadMessage(&loaded, "", name, "ez_"));
  EXPECT_EQ(loaded, Report());
}

TEST_F(MessageFileTest, WithoutPassPhraseNothingIsWrittenOrLoaded) {
  const Message m = ZoneReply("Z", 1);
  // Saved while the phrase is set, so the later load has a valid file and can fail only for want
  // of the phrase.
  ASSERT_TRUE(SaveMessage(&m, dir_.folder(), "Z", "ez_"));
  Transport::ClearPassPhrase();
  // A different name, so that a write would show as a second entry.
  EXPECT_FALSE(SaveMessage(&m, dir_.folder(), "Y", "ez_"));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"ez_Z"});
  Message loaded = Report();
  EXPECT_FALSE(LoadMessage(&loaded, dir_.folder(), "Z", "ez_"));
  EXPECT_EQ(loaded, Report());
}

TEST_F(MessageFileTest, MissingFolderWritesNothing) {
  const Message m = ZoneReply("Z", 1);
  // The folder "absent" is not created beforehand, and the empty listing afterwards shows that
  // saving did not create it.
  EXPECT_FALSE(SaveMessage(&m, dir_.File("absent"), "Z", "ez_"));
  EXPECT_TRUE(dir_.Names().empty());
}

}  // namespace
}  // namespace ADE
