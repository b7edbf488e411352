/*
 * Runs the inspector over a real temporary folder and compares its lists, dumps and problem texts
 * with fixed strings. The fixture writes good message files through the ADE calls and adds broken,
 * unknown and leftover files by hand, so the expected tables depend on exactly what SetUp writes.
 * Files are saved under one process-wide pass phrase, which must be set before saving and still be
 * in force when they are read back. Most tests only read the fixture's folder; the escaping tests
 * add files of their own first.
 */
#include "tools/store/storage_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ade/file_utilities.h"
#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "tests/support/test_folder.h"

namespace Inspector {
namespace {

// The array also holds the terminating NUL, so sizeof is 20 while the banner itself is 19 bytes;
// the expected sizes and the digest count 19.
const char kBanner[] = "GIF89a banner bytes";

// A fixed date keeps the validity checks independent of the machine's clock. It lies between the
// end times of the fixture's two banner items, 2010 and 2099. The braces zero the fields not set
// here, so the time is midnight.
platform::SystemTime Now() {
  platform::SystemTime t{};
  t.wYear = 2024;
  t.wMonth = 6;
  t.wDay = 1;
  return t;
}

// Binary mode keeps line ends untranslated on Windows. The temporary stream closes at the end of
// the statement, so the bytes are in the file before the caller goes on.
void WriteRaw(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// An empty file gives an empty string, as does one that cannot be opened; ri_LOCK therefore reads
// as size 0.
std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A storage folder as the engine leaves it, written with the engine's own
// message files and report list format, plus the faults a folder can have.
class InspectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the first SaveMessage, because message files are encrypted with the phrase
    // set at that time.
    Transport::SetPassPhrase("inspector test phrase");
    ADE::Message zone(ADE::kZoneKind, "", "", ADE::kProtocolVersion);
    zone.zone = "DUNVIKCOMMON_MAINZONE";
    ADE::BannerItem item;
    item.placeId = "DUNVIK_MAINZONE_PAIDGAME_BEFORE";
    item.contentName = "top.gif";
    item.startTime = "01.01.2009 00:00:00";
    item.endTime = "31.12.2099 23:59:59";
    zone.AppendBannerItem(item);
    // The same item is changed and appended again: place and end time differ, while content name
    // and start time stay as set above.
    item.placeId = "DUNVIK_MAINZONE_FREEGAME_AFTER";
    item.endTime = "31.12.2010 23:59:59";  // expired
    zone.AppendBannerItem(item);
    ASSERT_TRUE(ADE::SaveMessage(&zone, dir(), zone.zone, "ez_"));

    ADE::Message file(ADE::kFileKind, "", "", ADE::kProtocolVersion);
    file.contentName = "top.gif";
    file.SetBlob1(kBanner, sizeof kBanner - 1);
    ASSERT_TRUE(ADE::SaveMessage(&file, dir(), file.contentName, "gf_"));

    // Names of digits only, saved with an empty prefix, make these files stored reports.
    for (const char* id : {"200935749123", "2010999"}) {
      ADE::Message report(ADE::kReportKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
      report.reportId = id;
      report.sentTime = "2009.3.5 7:4:9";
      ADE::DisplayReport line;
      line.placeId = "DUNVIK_MAINZONE_PAIDGAME_BEFORE";
      line.contentName = "top.gif";
      line.displayTime = "3000";
      line.averageFraction = "0.5";
      report.AppendDisplayReport(line);
      report.SetBlob2("client data", 11);
      ASSERT_TRUE(ADE::SaveMessage(&report, dir(), id, ""));
    }
    // The list as the report handler appends to it: one listed report with
    // its file, one line without a file; "2010999" is stored but not listed.
    ASSERT_TRUE(ADE::AppendStoredText("200935749123", dir(), "REPORTS", "ri_", "\n"));
    ASSERT_TRUE(ADE::AppendStoredText("201011111111", dir(), "REPORTS", "ri_", "\n"));

    // The report handlers' lock file: empty, and no problem.
    WriteRaw(folder_.File("ri_LOCK"), "");
    // The prefix calls for a zone cache but the bytes are no ciphertext, which gives the list its
    // one BAD message file.
    WriteRaw(folder_.File("ez_BROKEN"), "not encrypted by us");
    WriteRaw(folder_.File("notes.txt"), "hello");
    // The name also starts like a file cache; the .tmp ending has to win when it is classified.
    WriteRaw(folder_.File("gf_top.gif.1a2b.tmp"), "left by a crash");
  }
  // The phrase is process-wide and would otherwise stay set for whichever test runs next.
  void TearDown() override { Transport::ClearPassPhrase(); }

  std::string dir() const { return folder_.folder(); }
  // Keyed by name for lookup. The check is an EXPECT because the fatal ASSERT macros work only in
  // functions that return void.
  std::map<std::string, FileStatus> List() {
    std::vector<FileStatus> files;
    std::string error;
    EXPECT_TRUE(ListFolder(dir(), &files, &error)) << error;
    std::map<std::string, FileStatus> by_name;
    for (const FileStatus& f : files) by_name[f.name] = f;
    return by_name;
  }
  std::string Show(const std::string& name, bool json) {
    std::string out, error;
    EXPECT_TRUE(ShowFile(dir(), name, json, Now(), &out, &error)) << error;
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so files that one test adds are not seen
  // by another.
  QuibexTest::TestFolder folder_;
};

void ExpectHas(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << text;
}

TEST_F(InspectorTest, ListTellsWhatEachFileIsAndWhetherItParses) {
  struct Expected {
    const char* name;
    FileKind kind;
    bool parses;
    const char* detail;
  };
  // One row for each file that SetUp writes. A file added to the fixture needs a row here, or the
  // count check below fails.
  const Expected expected[] = {
      {"200935749123", FileKind::kStoredReport, true, "report 200935749123, 1 displays"},
      {"2010999", FileKind::kStoredReport, true, "report 2010999, 1 displays"},
      {"ez_BROKEN", FileKind::kZoneCache, false, "does not parse with this pass phrase"},
      {"ez_DUNVIKCOMMON_MAINZONE", FileKind::kZoneCache, true,
       "zone \"DUNVIKCOMMON_MAINZONE\", 2 items"},
      {"gf_top.gif", FileKind::kFileCache, true, "content \"top.gif\", 19 bytes"},
      {"gf_top.gif.1a2b.tmp", FileKind::kTemporary, false, ""},
      {"notes.txt", FileKind::kUnknown, false, ""},
      {"ri_LOCK", FileKind::kReportLock, true, ""},
      {"ri_REPORTS", FileKind::kReportList, true, "2 lines"},
  };
  const auto files = List();
  ASSERT_EQ(files.size(), sizeof expected / sizeof expected[0]);
  for (const Expected& e : expected) {
    // Fatal, because at() on the next line would throw for a name that is not in the map.
    ASSERT_EQ(files.count(e.name), 1u) << e.name;
    const FileStatus& f = files.at(e.name);
    EXPECT_EQ(f.kind, e.kind) << e.name;
    EXPECT_EQ(f.parses, e.parses) << e.name;
    EXPECT_EQ(f.detail, e.detail) << e.name;
    // The expected size is that of the file on disk, not of the decoded content: gf_top.gif holds
    // a 19-byte blob inside a larger encrypted message.
    EXPECT_EQ(f.size, ReadRaw(folder_.File(e.name)).size()) << e.name;
  }
  // Walking the map yields the entries in name order, the order ListFolder promises.
  std::vector<FileStatus> sorted;
  for (const auto& entry : files) sorted.push_back(entry.second);
  const std::string text = FormatList(sorted);
  ExpectHas(text, "ez_BROKEN");
  ExpectHas(text, "BAD  does not parse with this pass phrase");
  // The run of spaces is part of the match, so this also pins the width of the name column.
  ExpectHas(text, "ri_REPORTS                report list");
}

TEST_F(InspectorTest, AnotherPassPhraseMakesEveryMessageFileBad) {
  // Replaces the phrase after SetUp has written the files, so they are read with a phrase that
  // does not fit.
  Transport::SetPassPhrase("not the phrase that wrote them");
  for (const auto& entry : List()) {
    const FileKind kind = entry.second.kind;
    // Only the encrypted kinds depend on the phrase. The report list is plain text and the lock
    // file has nothing to read, so both still parse.
    if (kind == FileKind::kZoneCache || kind == FileKind::kFileCache ||
        kind == FileKind::kStoredReport) {
      EXPECT_FALSE(entry.second.parses) << entry.first;
    }
  }
}

TEST_F(InspectorTest, ShowDecodesEachKindOfFileAsTextAndJson) {
  const std::string zone = Show("ez_DUNVIKCOMMON_MAINZONE", false);
  ExpectHas(zone, "kind: 2\n");
  ExpectHas(zone, "zone: \"DUNVIKCOMMON_MAINZONE\"\n");
  ExpectHas(zone, "banner items: 2\n");
  ExpectHas(zone, "placeId=\"DUNVIK_MAINZONE_PAIDGAME_BEFORE\"");
  // Now() is 1 June 2024: before the end of 2099, so valid, and after the end of 2010 for the
  // other item, so not valid.
  ExpectHas(zone, "endTime=\"31.12.2099 23:59:59\" valid now: yes\n");
  ExpectHas(zone, "endTime=\"31.12.2010 23:59:59\" valid now: no\n");
  const std::string zone_json = Show("ez_DUNVIKCOMMON_MAINZONE", true);
  ExpectHas(zone_json, "\"type\": \"zone cache\"");
  ExpectHas(zone_json, "\"endTime\": \"31.12.2099 23:59:59\", \"validNow\": true}");
  ExpectHas(zone_json, "\"endTime\": \"31.12.2010 23:59:59\", \"validNow\": false}");

  // The SHA-256 of kBanner, computed apart from the inspector.
  const std::string digest = "5174e0f9874e883fcabc72937e97cdfe4082ea4b0c07c22d6d112971d2420329";
  ExpectHas(Show("gf_top.gif", false), "blob1: 19 bytes, sha256 " + digest + "\n");
  ExpectHas(Show("gf_top.gif", true), "\"blob1\": {\"size\": 19, \"sha256\": \"" + digest + "\"}");

  const std::string report = Show("200935749123", false);
  ExpectHas(report, "kind: 3\n");
  ExpectHas(report, "reportId: \"200935749123\"\n");
  ExpectHas(report, "display reports: 1\n");
  ExpectHas(report, "displayTime=\"3000\"");
  ExpectHas(report, "blob2: 11 bytes");
  // The match runs over several keys and so fixes their order in the JSON: contentName, placeId,
  // then averageFraction.
  ExpectHas(Show("200935749123", true),
            "\"displayReports\": [{\"contentName\": \"top.gif\", \"placeId\": "
            "\"DUNVIK_MAINZONE_PAIDGAME_BEFORE\", \"averageFraction\": \"0.5\"");

  const std::string list = Show("ri_REPORTS", false);
  ExpectHas(list, "lines: 2\n");
  ExpectHas(list, "\"200935749123\" stored\n");
  ExpectHas(list, "\"201011111111\" NO STORED REPORT\n");
  ExpectHas(Show("ri_REPORTS", true),
            "\"lines\": [{\"reportId\": \"200935749123\", \"stored\": true}, "
            "{\"reportId\": \"201011111111\", \"stored\": false}]");
}

TEST_F(InspectorTest, ShowRefusesFilesThatAreNoMessageAndNamesOutsideTheFolder) {
  // One name per reason to refuse: a message that does not decrypt, a file of unknown kind, a file
  // that does not exist, and two names that are not plain file names.
  for (const char* name : {"ez_BROKEN", "notes.txt", "missing", "../x", ".."}) {
    std::string out, error;
    EXPECT_FALSE(ShowFile(dir(), name, false, Now(), &out, &error)) << name;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(InspectorTest, JsonEscapesBytesOutsidePrintableAscii) {
  ADE::Message zone(ADE::kZoneKind, "", "", ADE::kProtocolVersion);
  // Five bytes: q, a double quote, a backslash, a line feed and the byte E9, which is not ASCII.
  zone.zone = std::string("q\"\\\n\xE9", 5);
  ASSERT_TRUE(ADE::SaveMessage(&zone, dir(), "ODD", "ez_"));
  ExpectHas(Show("ez_ODD", true), "\"zone\": \"q\\\"\\\\\\u000a\\u00e9\"");
  ExpectHas(Show("ez_ODD", false), "zone: \"q\\x22\\x5c\\x0a\\xe9\"");
}

// A hostile server chooses the zone text and the content names, and a cache
// file is named after its content name: none of it may reach the operator's
// terminal as a control sequence or a line of its own.
TEST_F(InspectorTest, ListAndCheckEscapeStoredTextsAndFileNames) {
  const std::string hostile = "a\x1b[2J\nforged line\r";
  ADE::Message zone(ADE::kZoneKind, "", "", ADE::kProtocolVersion);
  zone.zone = hostile;
  // Saved under a plain file name, so the stored text is tested even where the file system refuses
  // control bytes in names.
  ASSERT_TRUE(ADE::SaveMessage(&zone, dir(), "HOSTILE", "ez_"));
  ADE::Message file(ADE::kFileKind, "", "", ADE::kProtocolVersion);
  file.contentName = hostile;
  ASSERT_TRUE(ADE::SaveMessage(&file, dir(), "hostile.gif", "gf_"));
  ADE::Message report(ADE::kReportKind, "", "A", ADE::kProtocolVersion);
  report.reportId = hostile;
  ASSERT_TRUE(ADE::SaveMessage(&report, dir(), "77", ""));
  // File names with control bytes where the file system takes them (POSIX;
  // Windows refuses them).
  const bool odd_names = ADE::SaveMessage(&file, dir(), hostile, "gf_");
  if (odd_names) {
    WriteRaw(folder_.File("ez_" + hostile + "x"), "not encrypted by us");
    WriteRaw(folder_.File(hostile), "unknown");
  }

  // What the hostile text must become: escape, line feed and carriage return each turn into a
  // backslash, x and two hex digits, and the printable characters stay.
  const std::string escaped = "a\\x1b[2J\\x0aforged line\\x0d";
  std::vector<FileStatus> files;
  std::string error;
  ASSERT_TRUE(ListFolder(dir(), &files, &error)) << error;
  const std::string& list = FormatList(files);
  std::vector<std::string> problems;
  ASSERT_TRUE(CheckFolder(dir(), &problems, &error)) << error;
  std::string lines;
  // The line feeds added here separate the problems, so the checks below cannot ban line feeds
  // outright; they look for one followed by "forged".
  for (const std::string& line : problems) lines += line + "\n";
  const std::string& check = lines;
  for (const std::string* text : {&list, &check}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\r'), std::string::npos) << *text;
    EXPECT_EQ(text->find("\nforged"), std::string::npos) << *text;
  }
  ExpectHas(list, "zone \"" + escaped + "\", 0 items");
  ExpectHas(list, "content \"" + escaped + "\", 0 bytes");
  ExpectHas(list, "report " + escaped + ", 0 displays");
  if (!odd_names) return;
  // The leading line feed ties the name to the start of a line, and the trailing space shows that
  // the escaped name ends there.
  ExpectHas(list, "\ngf_" + escaped + " ");
  ExpectHas(check, "ez_" + escaped + "x (zone cache): does not parse");
  ExpectHas(check, "unknown \"" + escaped + "\"");
  // ShowFile takes the raw name, control bytes included; only its output is escaped.
  ExpectHas(Show("gf_" + hostile, false), "file: gf_" + escaped + " (file cache");
}

TEST_F(InspectorTest, CheckFindsEveryProblemAndNothingInACleanFolder) {
  std::vector<std::string> problems;
  std::string error;
  ASSERT_TRUE(CheckFolder(dir(), &problems, &error)) << error;
  // The order of the problems is not promised, so they are sorted before the exact comparison.
  std::sort(problems.begin(), problems.end());
  const std::vector<std::string> expected = {
      "ez_BROKEN (zone cache): does not parse with this pass phrase",
      "report list line 201011111111 has no stored report",
      "stored report 2010999 is not on the report list",
      "temporary file \"gf_top.gif.1a2b.tmp\"",
      "unknown \"notes.txt\"",
  };
  EXPECT_EQ(problems, expected);

  QuibexTest::TestFolder clean;
  ADE::Message report(ADE::kReportKind, "", "A", ADE::kProtocolVersion);
  report.reportId = "1";
  ASSERT_TRUE(ADE::SaveMessage(&report, clean.folder(), "1", ""));
  // Two reports of one millisecond: the list holds the line twice.
  ASSERT_TRUE(ADE::AppendStoredText("1", clean.folder(), "REPORTS", "ri_", "\n"));
  ASSERT_TRUE(ADE::AppendStoredText("1", clean.folder(), "REPORTS", "ri_", "\n"));
  // The vector still holds the five problems found above, so the empty result also shows that
  // CheckFolder discards earlier contents.
  ASSERT_TRUE(CheckFolder(clean.folder(), &problems, &error));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST_F(InspectorTest, NeverChangesTheFolder) {
  std::map<std::string, std::string> before;
  // Takes every name with its bytes, so the final comparison notices files that were added,
  // removed, renamed or rewritten.
  for (const std::string& name : folder_.Names()) before[name] = ReadRaw(folder_.File(name));
  List();
  for (const auto& entry : before) {
    std::string out, error;
    // The result is ignored on purpose: files such as notes.txt are refused, and a refusal must
    // leave the folder unchanged too.
    ShowFile(dir(), entry.first, true, Now(), &out, &error);
    ShowFile(dir(), entry.first, false, Now(), &out, &error);
  }
  std::vector<std::string> problems;
  std::string error;
  CheckFolder(dir(), &problems, &error);
  std::map<std::string, std::string> after;
  for (const std::string& name : folder_.Names()) after[name] = ReadRaw(folder_.File(name));
  EXPECT_EQ(after, before);
}

// Needs neither the fixture's folder nor a pass phrase, since listing fails before there is a file
// to decrypt.
TEST(InspectorFolderTest, MissingFolderIsAnError) {
  std::vector<FileStatus> files;
  std::string error;
  EXPECT_FALSE(ListFolder("/nonexistent/quibex", &files, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace Inspector
