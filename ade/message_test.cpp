/*
 * Checks the counted-text wire format of Message by comparing Serialize and Parse with byte
 * strings assembled here by hand, so that an error shared by writer and reader still shows.
 * Helpers build whole, short and damaged inputs; most failure cases parse into a message that is
 * already full, which proves that a failed parse clears old content. The memory tests route the
 * global operator new through per-thread counters, which CountingScope resets and switches on
 * around a single call. The totals outlive the scope, so they are to be read before the next scope
 * starts.
 */
#include "ade/message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/support/printable.h"

// Allocation accounting for the memory tests below. While a thread has
// counting on, every operator new on it adds the bytes asked for to
// g_allocated and the call to g_allocations; from the g_fail_at-th call on,
// it throws bad_alloc as an exhausted heap would. Other threads and
// the rest of the time are unaffected.
namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocated = 0;
thread_local std::size_t g_allocations = 0;
// The largest size_t stands for "never fail", since no count of calls reaches it.
thread_local std::size_t g_fail_at = static_cast<std::size_t>(-1);

void* Allocate(std::size_t size) {
  if (g_counting) {
    // A refused call is not counted, so g_allocations stays at the limit and later calls in the
    // scope fail too. With g_fail_at 2, calls 0 and 1 succeed and the third and all after it
    // throw; code under test cannot recover by simply asking again.
    if (g_allocations >= g_fail_at) throw std::bad_alloc();
    ++g_allocations;
    g_allocated += size;
  }
  // malloc(0) may return null, but operator new has to give a non-null pointer even for size 0, so
  // one byte is asked for.
  void* p = std::malloc(size > 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The nothrow forms must report failure as null. An exception leaving a noexcept function would
// end the program, so the bad_alloc, real or simulated, is caught here.
void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

// Every form that pairs with the plain delete is replaced, so that nothing
// the runtime allocates is released by the other allocator.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The compiler may pick the sized forms for an ordinary delete expression. They must lead to free
// as well, because the block came from malloc; the size is not needed for that.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ADE {
namespace {

using QuibexTest::Printable;

// A counted text, built independently of the code under test.
std::string Counted(const std::string& content) {
  // One byte holds the number of length digits as a value, not as a character; then come the
  // digits, then the content. "abc" becomes a byte 1, "3", "abc", and a text of 12 characters
  // starts with a byte 2 and "12". An empty text therefore takes 2 bytes.
  const std::string digits = std::to_string(content.size());
  return std::string(1, static_cast<char>(digits.size())) + digits + content;
}

const std::string kMarker = "\x01\x03";
const std::string kEmptyText = Counted("");
// Numbers travel as counted decimal text, so 0 is a byte 1, the length "1" and the digit "0": 3
// bytes, one more than an empty text.
const std::string kZero = Counted("0");
// Three empty entries and two empty blobs: the last 33 bytes of every
// message without entries and blobs.
const std::string kEmptyTail = kZero + kZero + kEmptyText + kZero + kEmptyText + kZero +
                               kEmptyText + kZero + kEmptyText + kEmptyText;

// Takes a non-const reference because Serialize writes into the message's own buffer. The result
// is a copy, so it stays valid when the message is changed or parsed into afterwards.
std::string Serialized(Message& m) {
  m.Serialize();
  return m.buffer;
}

Message ParseText(const std::string& bytes) {
  Message m;
  m.Parse(bytes.data(), static_cast<int>(bytes.size()));
  return m;
}

// Equality leaves the buffer out, so it is checked separately; otherwise a parse that left old
// bytes behind would pass as empty.
bool IsEmpty(const Message& m) { return m == Message() && m.buffer.empty(); }

Message ZoneRequest() {
  Message m(kZoneKind, "", "DUNVIKCOMMON", kProtocolVersion);
  m.zone = "DUNVIKCOMMON_MAINZONE";
  return m;
}

// Every field set to a distinct value, both lists with two records.
Message FullMessage() {
  // A negative kind makes the round trip cover the sign as well as the digits.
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
  // The text holds a NUL, so its length of 3 is given; without it the string would end after "e".
  // The literal is split because "\01" in one piece would be read as a single octal escape.
  m.entries[1] = {std::string("e\0"
                              "1",
                              3),
                  -2};
  m.entries[2] = {"", 2147483647};
  // Starts with a zero byte and ends with 0xff, so code that treats a blob as a C string or
  // stumbles over signed char values changes it.
  m.SetBlob1("\0\1\2\xff", 4);
  m.SetBlob2("client data", 11);
  return m;
}

// The sum is 2 marker bytes, 3 for kind 0, nine empty texts of 2 bytes each, and a tail of 25: two
// counts (6), three entries (15) and two blobs (4).
TEST(MessageSerializeTest, FreshMessageGivesThe48ByteForm) {
  Message m;
  std::string expected = kMarker + kZero;
  for (int i = 0; i < 9; ++i) expected += kEmptyText;
  expected += kEmptyTail;
  ASSERT_EQ(expected.size(), 48u);
  EXPECT_EQ(Serialized(m), expected);
}

// Pins the order of the leading fields: kind, text1, applicationId, version, text4, zone. In
// bytes: marker 2, kind 3, empty text 2, application 15, version 5, empty text 2, zone 24, four
// empty texts 8, tail 25, which makes 86.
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

// Wire order differs from the order of the struct members. An item sends its fourth member first
// and its seventh before its sixth; a report sends its second member in fifth place. Each member
// holds its own position as text, so a swap shows up in the bytes. Reordering members or writes
// breaks this test even where a round trip would still succeed.
TEST(MessageSerializeTest, WritesRecordTextsInWireOrder) {
  Message m(kZoneKind, "", "", "1.3");
  m.AppendBannerItem({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  m.AppendDisplayReport({"1", "2", "3", "4", "5", "6", "7"});
  std::string items = Counted("1");
  for (const char* t : {"4", "1", "2", "3", "5", "7", "6", "8", "9"}) items += Counted(t);
  std::string reports = Counted("1");
  for (const char* t : {"1", "3", "4", "5", "2", "6", "7"}) reports += Counted(t);
  const std::string buffer = Serialized(m);
  // Searching for both lists joined together also proves that the report count follows directly
  // after the last item.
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
  // Equal fields alone would not show a change of encoding; writing the parsed message again must
  // give the same bytes.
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

// Serializing and parsing are not symmetric for a default message: its version is empty, and Parse
// accepts only bytes that carry the expected version. A message needs its version set before its
// bytes can be read back.
TEST(MessageParseTest, FreshMessageBytesFailTheVersionTest) {
  Message m;
  const Message parsed = ParseText(Serialized(m));
  EXPECT_TRUE(IsEmpty(parsed));
}

// A count byte of 0 announces no length digits, so the field is that one byte and reads as an
// empty text, the number 0 or an empty blob. The reader accepts this form, while the writer uses
// the 2-byte empty text and the 3-byte zero.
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
  // Dropping the first 6 bytes of the tail removes its two zero counts, which the negative ones
  // replace; the entries and blobs remain. They have to be read from the right place, with no
  // records skipped.
  bytes += Counted("-3") + Counted("-1") + kEmptyTail.substr(6);
  const Message parsed = ParseText(bytes);
  EXPECT_EQ(parsed.kind, 2);
  EXPECT_EQ(parsed.zone, "z");
  EXPECT_TRUE(parsed.bannerItems.empty());
  EXPECT_TRUE(parsed.reports.empty());
}

// Cuts a full message at each length from 0 to one byte short of the whole. There is no partial
// result: even when only the last byte is missing, the fields already read must be dropped.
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

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// struct would be shown as a dump of its raw bytes.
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
  // Fills the buffer first, so that IsEmpty also proves that a failed parse empties it.
  m.Serialize();
  m.Parse(input.empty() ? nullptr : input.data(), static_cast<int>(input.size()));
  EXPECT_TRUE(IsEmpty(m)) << GetParam().what;
}

// Cases stop at successive stages of the format: marker, version, count byte, digits, text, lists,
// blobs. "1.30" shows that the version is compared as text, not as a number. A negative length
// fails the parse, unlike a negative record count, which means no records. Literals are split
// after a hex escape because the escape would swallow following hex digits: "\x019abc" is not a
// byte 1 followed by "9abc".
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

// Counting on for its scope, also when an exception leaves it.
class CountingScope {
 public:
  // Both totals restart at zero here, so scopes must not be nested: an inner one would wipe the
  // outer one's totals and switch counting off when it ends.
  explicit CountingScope(std::size_t fail_at) {
    g_allocated = 0;
    g_allocations = 0;
    g_fail_at = fail_at;
    g_counting = true;
  }
  // Leaves the totals in place for the caller to read. The failure limit also stays set, but it
  // has no effect while counting is off.
  ~CountingScope() { g_counting = false; }
};

// Parses with allocation accounting on; the bytes that Parse asked for go to
// `allocated`, and allocations from the `fail_at`th (from 0) on throw.
void CountedParse(Message& m, const std::string& bytes, std::size_t& allocated,
                  std::size_t fail_at = static_cast<std::size_t>(-1)) {
  {
    // The inner block ends counting before the total is read, and the message and bytes were built
    // by the caller, so only Parse's own requests are in the result.
    CountingScope scope(fail_at);
    m.Parse(bytes.data(), static_cast<int>(bytes.size()));
  }
  allocated = g_allocated;
}

// The zone reply head, `count` banner items made of nine count bytes 0 (the
// shortest form: 9 bytes each, 32 times that as records), and the tail with
// the blob "end".
std::string ShortItems(int count) {
  std::string bytes = HeadWithCounts(Counted(std::to_string(count)));
  // Each record is nine one-byte empty texts. With 32-byte strings, those 9 bytes grow to 288 in
  // memory, which makes this the input with the largest growth per byte.
  bytes.append(static_cast<std::size_t>(count) * 9, '\0');
  return bytes + kZero + kEntries +
         std::string(
             "\x01"
             "3end") +
         kEmptyText;
}

// The same with no items and `count` display reports of seven count bytes 0.
std::string ShortReports(int count) {
  std::string bytes = HeadWithCounts(kZero) + Counted(std::to_string(count));
  bytes.append(static_cast<std::size_t>(count) * 7, '\0');
  return bytes + kEntries + kEmptyText + kEmptyText;
}

// Past the item bound, the first items are kept and the rest read past, so
// the reports and blobs after them are there; memory stays within the
// allowance, and every build keeps the same items, whatever a record's size.
TEST(MessageParseMemoryTest, HostileBodyOfShortItemsKeepsTheFirstItemsWithinItsAllowance) {
  const std::string bytes = ShortItems(200000);  // 1.8 MB; 58 MB as records
  std::size_t allocated = 0;
  Message m = FullMessage();
  CountedParse(m, bytes, allocated);
  EXPECT_EQ(m.zone, "z");
  EXPECT_EQ(m.bannerItems.size(), kMaxBannerItems);
  EXPECT_EQ(std::string(m.blob1.begin(), m.blob1.end()), "end");
  // The total adds up all requests and is not reduced by deletes, so it is an upper bound on the
  // memory held at one time. The limit grows with the input size plus a fixed allowance, not with
  // the count the input announces.
  EXPECT_LE(allocated, (kParseRecordFactor + 1) * bytes.size() + kParseRecordAllowance);
}

// Reports are treated differently from items: a list beyond the bound is not shortened but makes
// the whole parse fail, so no message with some of its reports missing comes out.
TEST(MessageParseMemoryTest, HostileReportListFailsWholeWithinItsAllowance) {
  const std::string bytes = ShortReports(200000);
  std::size_t allocated = 0;
  Message m = FullMessage();
  CountedParse(m, bytes, allocated);
  EXPECT_TRUE(IsEmpty(m));
  EXPECT_LE(allocated, (kParseRecordFactor + 1) * bytes.size() + kParseRecordAllowance);
}

TEST(MessageParseMemoryTest, ManyOrdinaryItemsKeepTheFirstOnesInOrder) {
  Message original = ZoneRequest();
  for (int i = 0; i < 20000; ++i) {
    original.AppendBannerItem(BannerItem{"banner_" + std::to_string(i) + ".gif", "GAMEEND", "", "",
                                         "0.5", "0.25", "", "1.1.2009 0:00:00",
                                         "31.12.2009 23:59:59"});
  }
  original.SetBlob2("client", 6);
  const std::string bytes = Serialized(original);
  std::size_t allocated = 0;
  Message m;
  CountedParse(m, bytes, allocated);
  Message expected = original;
  // Relies on kMaxBannerItems being below 20000; a larger bound would make resize add empty items
  // instead of cutting. The comparison also covers the second blob, which can be right only if the
  // surplus items were read past exactly.
  expected.bannerItems.resize(kMaxBannerItems);
  EXPECT_EQ(m, expected);
  EXPECT_LE(allocated, (kParseRecordFactor + 1) * bytes.size() + kParseRecordAllowance);
}

// The 1000 items take 9000 bytes and must all be kept, so kMaxBannerItems cannot drop below 1000
// without breaking this.
TEST(MessageParseMemoryTest, ShortItemsWithinTheAllowanceParse) {
  const std::string bytes = ShortItems(1000);
  const Message parsed = ParseText(bytes);
  EXPECT_EQ(parsed.zone, "z");
  EXPECT_EQ(parsed.bannerItems.size(), 1000u);
}

// Memory running out at any allocation of a parse leaves an empty message
// and throws nothing.
TEST(MessageParseMemoryTest, MemoryRunningOutGivesEmptyMessageAndNoException) {
  Message original = FullMessage();
  const std::string bytes = Serialized(original);
  std::size_t allocated = 0;
  Message m;
  CountedParse(m, bytes, allocated);
  ASSERT_EQ(m, original);
  // Read before another scope resets it. It is measured on a fresh message, and the loop relies on
  // a parse into a full one making at least as many allocations; otherwise the last rounds would
  // not reach their failure and would succeed.
  const std::size_t needed = g_allocations;
  ASSERT_GT(needed, 0u);
  for (std::size_t fail_at = 0; fail_at < needed; ++fail_at) {
    // Refilled outside the counting scope, so these allocations neither count nor fail. Since
    // later calls fail too, clearing up after the failure has to manage without new memory.
    m = FullMessage();
    EXPECT_NO_THROW(CountedParse(m, bytes, allocated, fail_at)) << "allocation " << fail_at;
    EXPECT_TRUE(IsEmpty(m)) << "allocation " << fail_at;
  }
}

// Lengths around the points where their digits grow, numbers of every width
// and both signs.
TEST(MessageSerializeTest, SerializedSizeIsTheLengthOfTheOutput) {
  std::vector<Message> cases = {Message(), FullMessage(), ZoneRequest()};
  // A length of 9 needs one digit and 10 needs two, so the texts take 11 and 13 bytes: one more
  // character costs two bytes. The pairs 99 and 100, 9999 and 10000 test the same step at greater
  // widths.
  for (std::size_t n : {9, 10, 99, 100, 9999, 10000}) {
    Message m = FullMessage();
    m.zone.assign(n, 'z');
    const std::string blob(n, 'b');
    m.SetBlob2(blob.data(), static_cast<int>(n));
    m.bannerItems[0].endTime.assign(n, 'e');
    cases.push_back(m);
  }
  // The smallest value is written as a subtraction because 2147483648 does not fit an int; the
  // negated literal would have a wider type, and the list would no longer have one element type.
  for (std::int32_t v : {0, 9, 10, -1, -9, -10, 2147483647, -2147483647 - 1}) {
    Message m = FullMessage();
    m.kind = v;
    m.entries[1].number = v;
    cases.push_back(m);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Message& m = cases[i];
    m.Serialize();
    EXPECT_EQ(m.SerializedSize(), m.buffer.size()) << "case " << i;
    // The prefix shows that SerializeTo appends and keeps what the string already holds.
    std::string appended = "head";
    m.SerializeTo(appended);
    EXPECT_EQ(appended, "head" + m.buffer) << "case " << i;
  }
}

// A single allocation is possible only if the size is known before the first byte is written; a
// buffer that grew while writing would ask several times. One case has a single 1 MiB blob, the
// other 1000 records of small texts, where a wrong sum would show. Both messages start without a
// buffer, so there is no earlier capacity to reuse.
TEST(MessageSerializeMemoryTest, SerializeAllocatesOnceAtTheFinalSize) {
  Message banner(kFileKind, "", "APP", kProtocolVersion);
  const std::vector<unsigned char> blob(1 << 20, 0x5a);
  banner.SetBlob1(blob.data(), static_cast<int>(blob.size()));
  Message zone = ZoneRequest();
  for (int i = 0; i < 1000; ++i) zone.AppendBannerItem(FullMessage().bannerItems[1]);
  for (Message* m : {&banner, &zone}) {
    {
      // Counting stops at the end of this block, before the expectations, which may allocate
      // themselves.
      CountingScope scope(static_cast<std::size_t>(-1));
      m->Serialize();
    }
    EXPECT_EQ(g_allocations, 1u);
    EXPECT_GE(g_allocated, m->buffer.size());
    // The 64 bytes leave room for the string's terminating NUL and rounding of its capacity, but
    // not for growth by doubling.
    EXPECT_LE(g_allocated, m->buffer.size() + 64);
  }
}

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

// The input lies in the buffer that a parse leaves empty, so Parse must not release or overwrite
// it before the last byte has been read.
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
  // A vector's clear() keeps its capacity, so Clear has to give the array itself up for this to
  // hold.
  EXPECT_EQ(m.blob1.capacity(), 0u);  // a blob of length 0 holds no array
  EXPECT_EQ(m.blob2.capacity(), 0u);
}

TEST(MessageFieldsTest, ResetClearsThenSetsFirstFields) {
  Message m = FullMessage();
  // Passes the message's own fields as arguments. Their values must be secured before clearing, or
  // text1 and applicationId would come out empty.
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
  // Source and destination overlap: three bytes from offset 1 of "client" are "lie". The new
  // content has to be taken before the old array is changed or released.
  m.SetBlob2(m.blob2.data() + 1, 3);  // from its own bytes
  EXPECT_EQ(std::string(m.blob2.begin(), m.blob2.end()), "lie");
  // Null data empties the blob whatever the length says, and so does length 0 with valid data; the
  // one-byte blob set in between gives the second case something to empty.
  m.SetBlob2(nullptr, 5);
  EXPECT_TRUE(m.blob2.empty());
  m.SetBlob2("x", 1);
  m.SetBlob2("x", 0);
  EXPECT_TRUE(m.blob2.empty());
}

TEST(MessageFieldsTest, EqualityComparesFieldsButNotBuffer) {
  Message a = FullMessage();
  Message b = FullMessage();
  // Gives only one of the two a buffer, so equality here shows that the buffer is ignored.
  a.Serialize();
  EXPECT_EQ(a, b);
  b.entries[1].number = 0;
  EXPECT_NE(a, b);
  // Rebuilt before each change, so that one difference at a time decides the result: an entry's
  // number, a report text, an item text, then the length of a blob.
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
