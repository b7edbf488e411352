#include "ade/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ade/test_support.h"

namespace ADE {
namespace {

using test::Printable;

// A counted text, built independently of the code under test.
std::string Counted(const std::string& content) {
  const std::string digits = std::to_string(content.size());
  return std::string(1, static_cast<char>(digits.size())) + digits + content;
}

const std::string kMarker = "\x01\x03";
const std::string kEmptyText = Counted("");
const std::string kZero = Counted("0");
// Three empty entries and two empty blobs: the last 33 bytes of every
// message without entries and blobs.
const std::string kEmptyTail = kZero + kZero + kEmptyText + kZero + kEmptyText + kZero +
                               kEmptyText + kZero + kEmptyText + kEmptyText;

std::string Serialized(Message& m) {
  m.Serialize();
  return m.buffer;
}

Message ParseText(const std::string& bytes) {
  Message m;
  m.Parse(bytes.data(), static_cast<int>(bytes.size()));
  return m;
}

bool IsEmpty(const Message& m) { return m == Message() && m.buffer.empty(); }

Message ZoneRequest() {
  Message m(kZoneKind, "", "DUNVIKCOMMON", kProtocolVersion);
  m.zone = "DUNVIKCOMMON_MAINZONE";
  return m;
}

// Every field set to a distinct value, both lists with two records.
Message FullMessage() {
  Message m(-7, "t1", "APP", "1.3");
  m.text4 = "t4";
  m.zone = "zone";
  m.placeId = "place";
  m.contentName = "content";
  m.sentTime = "2009.3.5 7:4:9";
  m.reportId = "200935749123";
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    m.AppendBannerItem({"c" + n, "p" + n, "x3" + n, "x4" + n, "0.5" + n, "0.7" + n, "x7" + n,
                        "1.1.2009 0:0:" + n, "31.12.2009 23:59:" + n});
    m.AppendDisplayReport(
        {"rc" + n, "rp" + n, "0.25" + n, "0.125" + n, "100" + n, "2009.1.1 0:0:" + n, "APP" + n});
  }
  m.entries[0] = {"e0", 1};
  m.entries[1] = {std::string("e\0"
                              "1",
                              3),
                  -2};
  m.entries[2] = {"", 2147483647};
  m.SetBlob1("\0\1\2\xff", 4);
  m.SetBlob2("client data", 11);
  return m;
}

TEST(MessageSerializeTest, FreshMessageGivesThe48ByteForm) {
  Message m;
  std::string expected = kMarker + kZero;
  for (int i = 0; i < 9; ++i) expected += kEmptyText;
  expected += kEmptyTail;
  ASSERT_EQ(expected.size(), 48u);
  EXPECT_EQ(Serialized(m), expected);
}

TEST(MessageSerializeTest, ZoneRequestGivesThe86ByteForm) {
  Message m = ZoneRequest();
  const std::string expected = kMarker +
                               "\x01"
                               "1"
                               "2" +
                               kEmptyText +
                               "\x02"
                               "12DUNVIKCOMMON" +
                               "\x01"
                               "31.3" +
                               kEmptyText +
                               "\x02"
                               "21DUNVIKCOMMON_MAINZONE" +
                               kEmptyText + kEmptyText + kEmptyText + kEmptyText + kEmptyTail;
  ASSERT_EQ(expected.size(), 86u);
  EXPECT_EQ(Serialized(m), expected);
  const Message parsed = ParseText(expected);
  EXPECT_EQ(parsed.kind, 2);
  EXPECT_EQ(parsed.applicationId, "DUNVIKCOMMON");
  EXPECT_EQ(parsed.version, "1.3");
  EXPECT_EQ(parsed.zone, "DUNVIKCOMMON_MAINZONE");
  EXPECT_EQ(parsed, m);
  EXPECT_TRUE(parsed.buffer.empty());
}

TEST(MessageSerializeTest, WritesRecordTextsInWireOrder) {
  Message m(kZoneKind, "", "", "1.3");
  m.AppendBannerItem({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  m.AppendDisplayReport({"1", "2", "3", "4", "5", "6", "7"});
  std::string items = Counted("1");
  for (const char* t : {"4", "1", "2", "3", "5", "7", "6", "8", "9"}) items += Counted(t);
  std::string reports = Counted("1");
  for (const char* t : {"1", "3", "4", "5", "2", "6", "7"}) reports += Counted(t);
  const std::string buffer = Serialized(m);
  EXPECT_NE(buffer.find(items + reports), std::string::npos);
  const Message parsed = ParseText(buffer);
  ASSERT_EQ(parsed.bannerItems.size(), 1u);
  EXPECT_EQ(parsed.bannerItems[0].minFraction, "5");
  EXPECT_EQ(parsed.bannerItems[0].minSizeRatio, "6");
  EXPECT_EQ(parsed.bannerItems[0].text7, "7");
  ASSERT_EQ(parsed.reports.size(), 1u);
  EXPECT_EQ(parsed.reports[0].placeId, "2");
  EXPECT_EQ(parsed.reports[0].displayTime, "5");
}

TEST(MessageSerializeTest, LeavesFieldsUnchanged) {
  Message m = FullMessage();
  const Message before = m;
  m.Serialize();
  EXPECT_EQ(m, before);
}

TEST(MessageParseTest, RoundTripKeepsEveryFieldAndTheBytes) {
  Message original = FullMessage();
  const std::string bytes = Serialized(original);
  Message parsed = ParseText(bytes);
  EXPECT_EQ(parsed, original);
  EXPECT_EQ(parsed.kind, -7);
  ASSERT_EQ(parsed.bannerItems.size(), 2u);
  EXPECT_EQ(parsed.bannerItems[1].contentName, "c1");
  EXPECT_EQ(parsed.reports[0].applicationId, "APP0");
  EXPECT_EQ(Serialized(parsed), bytes);
}

TEST(MessageParseTest, ConstructorFromBytesParses) {
  Message original = FullMessage();
  const std::string bytes = Serialized(original);
  const Message parsed(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(parsed, original);
}

TEST(MessageParseTest, IgnoresTrailingBytes) {
  Message original = ZoneRequest();
  const Message parsed = ParseText(Serialized(original) + "trailing");
  EXPECT_EQ(parsed, original);
}

TEST(MessageParseTest, FreshMessageBytesFailTheVersionTest) {
  Message m;
  const Message parsed = ParseText(Serialized(m));
  EXPECT_TRUE(IsEmpty(parsed));
}

TEST(MessageParseTest, ShortCountBytesReadAsEmptyTextsAndZero) {
  const std::string nul(1, '\0');
  std::string bytes = kMarker + nul;             // kind
  bytes += nul + Counted("A") + Counted("1.3");  // text1, applicationId, version
  for (int i = 0; i < 6; ++i) bytes += nul;      // text4 .. reportId
  bytes += nul + nul;                            // the two counts
  for (int i = 0; i < 6; ++i) bytes += nul;      // the entries
  bytes += nul + nul;                            // the blobs
  Message expected(0, "", "A", "1.3");
  const Message parsed = ParseText(bytes);
  EXPECT_EQ(parsed, expected);
  Message reserialized = parsed;
  EXPECT_NE(Serialized(reserialized), bytes);  // the short form is never written
}

TEST(MessageParseTest, NegativeCountMeansNoItems) {
  std::string bytes = kMarker + Counted("2");
  for (const char* t : {"", "A", "1.3", "", "z", "", "", "", ""}) bytes += Counted(t);
  bytes += Counted("-3") + Counted("-1") + kEmptyTail.substr(6);
  const Message parsed = ParseText(bytes);
  EXPECT_EQ(parsed.kind, 2);
  EXPECT_EQ(parsed.zone, "z");
  EXPECT_TRUE(parsed.bannerItems.empty());
  EXPECT_TRUE(parsed.reports.empty());
}

TEST(MessageParseTest, EveryTruncationGivesEmptyMessage) {
  Message original = FullMessage();
  const std::string bytes = Serialized(original);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // An exactly sized copy, so that a read past the end is caught by ASan.
    std::vector<char> input(bytes.begin(), bytes.begin() + n);
    Message m = FullMessage();
    m.Parse(input.data(), static_cast<int>(n));
    EXPECT_TRUE(IsEmpty(m)) << "length " << n;
  }
}

struct BadInput {
  const char* what;
  std::string bytes;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << Printable(c.what); }

// The fields of a zone request up to and including the counts, so that a
// case needs to spell out only what follows.
std::string HeadWithCounts(const std::string& item_count) {
  std::string bytes = kMarker + Counted("2");
  for (const char* t : {"", "A", "1.3", "", "z", "", "", "", ""}) bytes += Counted(t);
  return bytes + item_count;
}
const std::string kEntries = kEmptyText + kZero + kEmptyText + kZero + kEmptyText + kZero;

class MessageParseFailureTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(MessageParseFailureTest, GivesEmptyMessage) {
  const std::string& bytes = GetParam().bytes;
  std::vector<char> input(bytes.begin(), bytes.end());
  Message m = FullMessage();
  m.Serialize();
  m.Parse(input.empty() ? nullptr : input.data(), static_cast<int>(input.size()));
  EXPECT_TRUE(IsEmpty(m)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageParseFailureTest,
    ::testing::Values(
        BadInput{"nothing", ""}, BadInput{"marker only", kMarker},
        BadInput{"marker and one byte", kMarker + "\x01"},
        BadInput{"wrong first marker byte", "\x02\x03" + kZero},
        BadInput{"wrong second marker byte", "\x01\x02" + kZero},
        BadInput{"version 1.2", kMarker + kZero + kEmptyText + kEmptyText + Counted("1.2")},
        BadInput{"version 1.30", kMarker + kZero + kEmptyText + kEmptyText + Counted("1.30")},
        BadInput{"count byte 128", kMarker + "\x80"
                                             "1"},
        BadInput{"count byte 255", kMarker + "\xff"},
        BadInput{"length digits missing", kMarker + "\x05"
                                                    "12"},
        BadInput{"negative text length", kMarker + kZero +
                                             "\x02"
                                             "-1"},
        BadInput{"text longer than input", kMarker + kZero +
                                               "\x01"
                                               "9abc"},
        BadInput{"a billion items and nothing else", HeadWithCounts(Counted("1000000000"))},
        BadInput{"a billion reports and nothing else",
                 HeadWithCounts(kZero + Counted("1000000000"))},
        BadInput{"item cut short", HeadWithCounts(Counted("1") + Counted("a") + Counted("b"))},
        BadInput{"negative blob length", HeadWithCounts(kZero + kZero) + kEntries +
                                             "\x02"
                                             "-4"
                                             "abcd" +
                                             kEmptyText},
        BadInput{"blob longer than input", HeadWithCounts(kZero + kZero) + kEntries +
                                               "\x01"
                                               "5"
                                               "abcd"},
        BadInput{"second blob longer than input", HeadWithCounts(kZero + kZero) + kEntries +
                                                      kEmptyText +
                                                      "\x02"
                                                      "10"
                                                      "abcd"},
        BadInput{"second blob missing", HeadWithCounts(kZero + kZero) + kEntries + kEmptyText}));

TEST(MessageParseTest, NullDataAndShortLengthGiveEmptyMessage) {
  Message original = ZoneRequest();
  const std::string bytes = Serialized(original);
  Message m = FullMessage();
  m.Parse(nullptr, 100);
  EXPECT_TRUE(IsEmpty(m));
  m = FullMessage();
  m.Parse(bytes.data(), -1);
  EXPECT_TRUE(IsEmpty(m));
}

TEST(MessageParseTest, ParsesItsOwnBuffer) {
  Message m = FullMessage();
  const Message expected = m;
  m.Serialize();
  m.Parse(m.buffer.data(), static_cast<int>(m.buffer.size()));
  EXPECT_EQ(m, expected);
  EXPECT_TRUE(m.buffer.empty());
}

TEST(MessageFieldsTest, ClearEmptiesEverything) {
  Message m = FullMessage();
  m.Serialize();
  m.Clear();
  EXPECT_TRUE(IsEmpty(m));
  EXPECT_EQ(m.blob1.capacity(), 0u);  // a blob of length 0 holds no array
  EXPECT_EQ(m.blob2.capacity(), 0u);
}

TEST(MessageFieldsTest, ResetClearsThenSetsFirstFields) {
  Message m = FullMessage();
  m.Reset(kFileKind, m.text1, m.applicationId, "1.3");
  const Message expected(kFileKind, "t1", "APP", "1.3");
  EXPECT_EQ(m, expected);
}

TEST(MessageFieldsTest, ListsHoldIndependentCopies) {
  Message m;
  BannerItem item;
  item.contentName = "before";
  m.AppendBannerItem(item);
  item.contentName = "after";
  m.AppendBannerItem(item);
  ASSERT_EQ(m.bannerItems.size(), 2u);
  EXPECT_EQ(m.bannerItems[0].contentName, "before");
  EXPECT_EQ(m.bannerItems[1].contentName, "after");
  Message copy = m;
  copy.bannerItems[0].contentName = "changed";
  EXPECT_EQ(m.bannerItems[0].contentName, "before");
}

TEST(MessageFieldsTest, SetBlob2CopiesOrEmpties) {
  Message m;
  std::string data = "client";
  m.SetBlob2(data.data(), 6);
  data[0] = 'X';
  EXPECT_EQ(std::string(m.blob2.begin(), m.blob2.end()), "client");
  m.SetBlob2(m.blob2.data() + 1, 3);  // from its own bytes
  EXPECT_EQ(std::string(m.blob2.begin(), m.blob2.end()), "lie");
  m.SetBlob2(nullptr, 5);
  EXPECT_TRUE(m.blob2.empty());
  m.SetBlob2("x", 1);
  m.SetBlob2("x", 0);
  EXPECT_TRUE(m.blob2.empty());
}

TEST(MessageFieldsTest, EqualityComparesFieldsButNotBuffer) {
  Message a = FullMessage();
  Message b = FullMessage();
  a.Serialize();
  EXPECT_EQ(a, b);
  b.entries[1].number = 0;
  EXPECT_NE(a, b);
  b = FullMessage();
  b.reports[1].reportTime.clear();
  EXPECT_NE(a, b);
  b = FullMessage();
  b.bannerItems[0].text7 = "other";
  EXPECT_NE(a, b);
  b = FullMessage();
  b.blob1.pop_back();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ADE
