/*
 * Runs the report store through one set of cases for each StoreBackend the suite is instantiated
 * with. SetUp opens a store at a fresh location; the cases build messages with ReportMessage and
 * Entry, pass them with their serialized bytes to Record or RecordAll, and read the outcome back
 * through Summaries and ExpectCounts. Cases that need a refused insert, a wrong roll-up or an
 * older schema change the database behind the store through the backend's execute. The builders
 * use fixed times, so equal arguments give equal bytes, and the duplicate checks rest on that.
 */
#include "server/store/testing/report_store_table.h"

#include <atomic>
#include <thread>
#include <vector>

namespace AdServer {
namespace test {

// The numbers are passed as text and stored unchecked, so that a case can send "nan", "x" or an
// empty string just as a client might.
ADE::DisplayReport Entry(const std::string& fraction, const std::string& size_ratio,
                         const std::string& display_ms) {
  ADE::DisplayReport r;
  r.contentName = "banner.gif";
  r.placeId = "P1";
  r.averageFraction = fraction;
  r.averageSizeRatio = size_ratio;
  r.displayTime = display_ms;
  r.reportTime = "2009.3.5 7:4:9";
  r.applicationId = "APP";
  return r;
}

// The place is set on the entry before it is appended. The ratios stay at 0.5 and 0.25, which the
// expected averages below are worked out from.
ADE::Message ReportMessage(const std::string& report_id, const std::string& place,
                           const std::string& display_ms) {
  ADE::Message m(ADE::kReportKind, "", "APP", ADE::kProtocolVersion);
  m.reportId = report_id;
  m.sentTime = "2009.3.5 7:4:9";
  ADE::DisplayReport r = Entry("0.5", "0.25", display_ms);
  r.placeId = place;
  m.AppendDisplayReport(r);
  m.SetBlob2("client", 6);
  return m;
}

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

// A fatal failure in SetUp makes GoogleTest skip the case body, so the cases can use store_
// without a null check.
void ReportStoreTable::SetUp() {
  location_ = GetParam()->fresh_location();
  ASSERT_FALSE(location_.empty());
  std::string error;
  store_ = ReportStore::Open(location_, &error);
  ASSERT_NE(store_, nullptr) << error;
  EXPECT_EQ(store_->AwayReason(), "");
}

// Opens a further store on the same location and leaves store_ alone; a case that wants a real
// restart resets store_ first. The check is EXPECT because ASSERT cannot be used in a function
// that returns a value, so callers test the result for null themselves.
std::unique_ptr<ReportStore> ReportStoreTable::Reopen() {
  std::string error;
  auto store = ReportStore::Open(location_, &error);
  EXPECT_NE(store, nullptr) << error;
  return store;
}

namespace {

// An ASSERT that fails here leaves only this helper, and the calling case goes on.
void ExpectCounts(ReportStore* store, std::int64_t messages, std::int64_t displays) {
  // Starting at -1 keeps an output that was never written from passing for a count of zero.
  std::int64_t m = -1, d = -1;
  ASSERT_TRUE(store->CountsForTesting(&m, &d));
  EXPECT_EQ(m, messages);
  EXPECT_EQ(d, displays);
  // Whatever the batches held, the roll-ups agree with the rows.
  EXPECT_EQ(store->RollUpMismatchesForTesting(), 0);
}

// Identity comes from the bytes, not from the report id: a and b share the id but differ in
// display time. The resend of a adds nothing, so the one summary row holds two entries and 1000 +
// 3000 = 4000 ms.
TEST_P(ReportStoreTable, SameBytesAreRecordedOnceButSameReportIdFromAnotherClientIsNew) {
  const ADE::Message a = ReportMessage("200935749123", "P1", "1000");
  ADE::Message b = ReportMessage("200935749123", "P1", "3000");  // another client, same stamp
  EXPECT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  EXPECT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kDuplicate);
  EXPECT_EQ(store_->Record(Bytes(b), b, "127.0.0.2"), RecordResult::kRecorded);
  ExpectCounts(store_.get(), 2, 2);

  std::vector<DisplaySummary> rows;
  std::string error;
  ASSERT_TRUE(store_->Summaries(&rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].placeId, "P1");
  EXPECT_EQ(rows[0].contentName, "banner.gif");
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].totalDisplayMs, 4000);
  EXPECT_DOUBLE_EQ(rows[0].averageFraction, 0.5);
  EXPECT_DOUBLE_EQ(rows[0].averageSizeRatio, 0.25);
}

// Rows must come back ordered by the raw bytes of the place, then of the content. The place with
// byte 0xE9 sorts after "P2" because bytes compare as unsigned, and its embedded NUL must not cut
// it short.
TEST_P(ReportStoreTable, SummariesKeepClientBytesAndSortByPlaceThenContent) {
  // Names are the client's bytes: not valid UTF-8, a NUL inside.
  const std::string odd_place("P\xe9\0x", 4);
  struct Line {
    std::string place, content, display_ms, fraction;
  };
  const Line lines[] = {{"P2", "b.gif", "10", "1"},
                        {"P1", "z.gif", "20", "0.5"},
                        {odd_place, "a.gif", "30", "0"},
                        {"P2", "b.gif", "50", "0"},
                        {"P1", "a.gif", "5", "0.25"}};
  int n = 0;
  for (const Line& line : lines) {
    ADE::Message m = ReportMessage(std::to_string(++n), line.place, line.display_ms);
    m.reports[0].contentName = line.content;
    m.reports[0].averageFraction = line.fraction;
    ASSERT_EQ(store_->Record(Bytes(m), m, "127.0.0.1"), RecordResult::kRecorded);
  }
  std::vector<DisplaySummary> rows;
  std::string error;
  ASSERT_TRUE(store_->Summaries(&rows, &error)) << error;
  ASSERT_EQ(rows.size(), 4u);
  const std::pair<std::string, std::string> order[] = {
      {"P1", "a.gif"}, {"P1", "z.gif"}, {"P2", "b.gif"}, {odd_place, "a.gif"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].placeId, order[i].first) << i;
    EXPECT_EQ(rows[i].contentName, order[i].second) << i;
  }
  // The two "P2" lines with "b.gif" merge into one row: 10 + 50 = 60 ms, and fractions 1 and 0
  // average to 0.5.
  EXPECT_EQ(rows[2].count, 2);
  EXPECT_EQ(rows[2].totalDisplayMs, 60);
  EXPECT_DOUBLE_EQ(rows[2].averageFraction, 0.5);
  EXPECT_EQ(rows[3].totalDisplayMs, 30);
}

// The message holds six entries, of which two count: 1000 + 3000000000 = 3000001000 ms, fractions
// (0.5 + 0.25) / 2 = 0.375, size ratios (0.25 + 1.5) / 2 = 0.875. The other four have a negative
// display time, a negative size ratio, a fraction above 1 and a fraction that is not a number.
// They are still stored, and appear only in leftOut.
TEST_P(ReportStoreTable, EntriesWithoutValidNumbersAreRecordedButLeftOutOfTheSummaries) {
  ADE::Message m = ReportMessage("1", "P1", "1000");
  m.AppendDisplayReport(Entry("0.25", "1.5", "3000000000"));  // above 2^31 - 1, valid
  m.AppendDisplayReport(Entry("0.5", "0.25", "-2147483648"));
  m.AppendDisplayReport(Entry("0.5", "-1e30", "1000"));
  m.AppendDisplayReport(Entry("1.5", "0.25", "1000"));
  m.AppendDisplayReport(Entry("nan", "0.25", "1000"));
  ASSERT_EQ(store_->Record(Bytes(m), m, "127.0.0.1"), RecordResult::kRecorded);
  ExpectCounts(store_.get(), 1, 6);
  std::vector<DisplaySummary> rows;
  std::string error;
  ASSERT_TRUE(store_->Summaries(&rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].totalDisplayMs, 3000001000);
  EXPECT_DOUBLE_EQ(rows[0].averageFraction, 0.375);
  EXPECT_DOUBLE_EQ(rows[0].averageSizeRatio, 0.875);
  EXPECT_EQ(rows[0].leftOut, 4);
}

// A group with nothing valid still yields a row, so that its left-out entries stay visible; its
// total and average must read as 0.
TEST_P(ReportStoreTable, APlaceWithOnlyEntriesLeftOutCountsNothing) {
  ADE::Message m = ReportMessage("1", "P1", "x");
  ASSERT_EQ(store_->Record(Bytes(m), m, "127.0.0.1"), RecordResult::kRecorded);
  std::vector<DisplaySummary> rows;
  std::string error;
  ASSERT_TRUE(store_->Summaries(&rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 0);
  EXPECT_EQ(rows[0].totalDisplayMs, 0);
  EXPECT_DOUBLE_EQ(rows[0].averageFraction, 0);
  EXPECT_EQ(rows[0].leftOut, 1);
}

TEST_P(ReportStoreTable, EmptyStoreHasNoSummaries) {
  // Starts with one row so that the case also proves that Summaries clears what the caller passed
  // in.
  std::vector<DisplaySummary> rows(1);
  std::string error;
  ASSERT_TRUE(store_->Summaries(&rows, &error)) << error;
  EXPECT_TRUE(rows.empty());
}

TEST_P(ReportStoreTable, RecordsOutliveTheStoreAndAResendIsStillADuplicate) {
  const ADE::Message a = ReportMessage("1", "P1", "10");
  ASSERT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  // Closes the writing store first, so that what follows can only come from the database and not
  // from memory.
  store_.reset();
  std::string error;
  auto reader = ReportStore::OpenForReading(location_, &error);
  ASSERT_NE(reader, nullptr) << error;
  ExpectCounts(reader.get(), 1, 1);
  reader.reset();
  store_ = Reopen();
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kDuplicate);
}

TEST_P(ReportStoreTable, AFailedCommitRecordsNothingOfTheReport) {
  const ADE::Message a = ReportMessage("1", "P1", "10");
  const ADE::Message b = ReportMessage("2", "P1", "20");
  ASSERT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  std::string error;
  // The statement runs on a connection of its own while store_ stays open, so the refusal has to
  // take effect for other connections too.
  ASSERT_TRUE(GetParam()->execute(location_, GetParam()->refuse_displays_sql, &error)) << error;
  // The message row goes in before the display row is refused: it must not
  // stay behind, or the resend would be taken for a duplicate.
  std::string why;
  EXPECT_EQ(store_->Record(Bytes(b), b, "127.0.0.1", &why), RecordResult::kFailed);
  // A backend's refuse_displays_sql must raise an error containing this text, and Record must pass
  // the database's message on through its last argument.
  EXPECT_NE(why.find("refused for the test"), std::string::npos) << why;
  ExpectCounts(store_.get(), 1, 1);
  ASSERT_TRUE(GetParam()->execute(location_, GetParam()->allow_displays_sql, &error)) << error;
  EXPECT_EQ(store_->Record(Bytes(b), b, "127.0.0.1"), RecordResult::kRecorded);
  ExpectCounts(store_.get(), 2, 2);
}

// First shows that the roll-ups match after mixed input, then damages one row in each roll-up
// table in turn to show that the mismatch check notices. The damage is left in place, so the
// expected count climbs from 1 to 3.
TEST_P(ReportStoreTable, EveryRollUpAgreesWithTheEntriesAndADuplicateAddsNothing) {
  // Two entries of one key in one message, an entry left out, another key.
  ADE::Message a = ReportMessage("1", "P1", "1000");
  a.AppendDisplayReport(Entry("0.25", "1.5", "3000000000"));
  a.AppendDisplayReport(Entry("nan", "0.25", "1000"));
  ADE::DisplayReport other = Entry("0.75", "1", "300");
  other.placeId = "P2";
  other.contentName = "b.gif";
  a.AppendDisplayReport(other);
  const ADE::Message b = ReportMessage("2", "P2", "x");
  ASSERT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  ASSERT_EQ(store_->Record(Bytes(b), b, "127.0.0.1"), RecordResult::kRecorded);
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 0);
  ASSERT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kDuplicate);
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 0);

  // The check sees a roll-up that counts one entry too many.
  std::string error;
  // Only the "b.gif" entry has a total of 300 ms, so the condition picks out its row; "P1" sums to
  // 3000001000 and the "x" entry adds no display time.
  ASSERT_TRUE(GetParam()->execute(
      location_, "UPDATE display_hours SET entries = entries + 1 WHERE display_ms = 300", &error))
      << error;
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 1);
  // And a daily one that misses a millisecond of display time.
  ASSERT_TRUE(GetParam()->execute(
      location_, "UPDATE display_days SET display_ms = display_ms - 1 WHERE display_ms = 300",
      &error))
      << error;
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 2);
  // And a five-minute one whose last receive time is a millisecond late.
  ASSERT_TRUE(GetParam()->execute(
      location_,
      "UPDATE display_slots SET last_received_ms = last_received_ms + 1 WHERE display_ms = 300",
      &error))
      << error;
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 3);
}

TEST_P(ReportStoreTable, OneBatchRecordsEachBytesOnceAndTheEntriesOfTheNewOnly) {
  // In one transaction: the same bytes three times, bytes recorded before,
  // entries whose numbers are missing, and a message without entries.
  const ADE::Message before = ReportMessage("0", "P2", "100");
  ASSERT_EQ(store_->Record(Bytes(before), before, "127.0.0.1"), RecordResult::kRecorded);
  ADE::Message a = ReportMessage("1", "P1", "1000");
  a.AppendDisplayReport(Entry("nan", "x", ""));
  a.AppendDisplayReport(Entry("0.25", "0.75", "3000000000"));
  ADE::Message empty(ADE::kReportKind, "", "APP", ADE::kProtocolVersion);
  empty.reportId = "2";
  empty.sentTime = "2009.3.5 7:4:9";
  // The copies of a stand apart, with a known report and an empty one between them, so duplicates
  // must be found across the whole batch and not just between neighbours.
  const std::vector<const ADE::Message*> sent = {&a, &before, &a, &empty, &a};
  std::vector<std::string> bytes;
  bytes.reserve(sent.size());
  for (const ADE::Message* m : sent) bytes.push_back(Bytes(*m));
  const std::string peer = "127.0.0.9";
  std::vector<ReportStore::Item> items(sent.size());
  // Items hold pointers only. The strings, messages and peer must stay alive and unmoved until
  // RecordAll returns, which is why the bytes vector is filled completely before its addresses are
  // taken.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    items[i].bytes = &bytes[i];
    items[i].report = sent[i];
    items[i].peer = &peer;
  }
  store_->RecordAll(&items);
  int recorded_a = 0;
  // Which of the three equal items is the recorded one is left open; exactly one must be, and none
  // may fail.
  for (const std::size_t i : {0, 2, 4}) {
    EXPECT_NE(items[i].result, RecordResult::kFailed) << items[i].why;
    if (items[i].result == RecordResult::kRecorded) ++recorded_a;
  }
  EXPECT_EQ(recorded_a, 1);
  EXPECT_EQ(items[1].result, RecordResult::kDuplicate);
  EXPECT_EQ(items[3].result, RecordResult::kRecorded) << items[3].why;
  // Three messages are stored: before, a and the empty one. They bring 1 + 3 + 0 = 4 entries.
  ExpectCounts(store_.get(), 3, 4);
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 0);
  std::vector<DisplaySummary> rows;
  std::string error;
  ASSERT_TRUE(store_->Summaries(&rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].placeId, "P1");
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].totalDisplayMs, 3000001000);
  EXPECT_DOUBLE_EQ(rows[0].averageFraction, 0.375);
  EXPECT_EQ(rows[0].leftOut, 1);
  EXPECT_EQ(rows[1].count, 1);
}

// Turns a current store back into one of schema version 3, then opens it again so that the upgrade
// steps must rebuild the roll-ups from the stored entries.
TEST_P(ReportStoreTable, TheRollUpStepsFillTheHoursAndDaysOfAnOlderStoreAtTheirEdges) {
  // Entries a millisecond either side of a day's (and an hour's) start, and
  // one on it.
  ADE::Message a = ReportMessage("1", "P1", "1000");
  a.AppendDisplayReport(Entry("0.25", "0.5", "2000"));
  a.AppendDisplayReport(Entry("0.75", "1.5", "4000"));
  a.AppendDisplayReport(Entry("1.5", "0.25", "8000"));  // left out
  ASSERT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  const ADE::Message b = ReportMessage("2", "P2", "500");
  ASSERT_EQ(store_->Record(Bytes(b), b, "127.0.0.1"), RecordResult::kRecorded);
  store_.reset();
  // The store as schema version 3 left it, its receive times moved to the
  // edges.
  std::string error;
  // 1798848000000 is 20820 whole days of 86400000 ms, so it starts a day and an hour at once. An
  // entry at position 0 lands one millisecond before it and one at position 1 exactly on it. The
  // roll-up tables are dropped because the steps after version 3 have to create them.
  ASSERT_TRUE(
      GetParam()->execute(location_,
                          "UPDATE displays SET received_ms = 1798848000000 - 1 + position;"
                          " DROP TABLE display_hours; DROP TABLE display_days;"
                          " DROP TABLE display_slots; UPDATE schema_version SET version = 3",
                          &error))
      << error;
  // Opening for reading must not upgrade the store: it refuses and names the version it found.
  // Only Open applies the steps, and it lists them in order in applied.
  EXPECT_EQ(ReportStore::OpenForReading(location_, &error), nullptr);
  EXPECT_NE(error.find("schema version 3"), std::string::npos) << error;
  std::vector<std::string> applied;
  store_ = ReportStore::Open(location_, &error, &applied);
  ASSERT_NE(store_, nullptr) << error;
  ASSERT_EQ(applied.size(), 5u);
  EXPECT_EQ(applied[0].find("schema version 4: "), 0u) << applied[0];
  EXPECT_EQ(applied[1].find("schema version 5: "), 0u) << applied[1];
  // The campaign step finds its tables there and leaves them as they are.
  EXPECT_EQ(applied[2].find("schema version 6: "), 0u) << applied[2];
  EXPECT_EQ(applied[3].find("schema version 7: "), 0u) << applied[3];
  EXPECT_EQ(applied[4].find("schema version 8: "), 0u) << applied[4];
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 0);
  // The write path adds to the filled rows.
  const ADE::Message c = ReportMessage("3", "P1", "700");
  ASSERT_EQ(store_->Record(Bytes(c), c, "127.0.0.1"), RecordResult::kRecorded);
  EXPECT_EQ(store_->RollUpMismatchesForTesting(), 0);
}

// Sixteen threads send the same 40 reports, 640 calls in all, through one store. Exactly 40 may be
// recorded and the remaining 40 * 15 = 600 must be duplicates, so a failed call would show up as a
// missing duplicate.
TEST_P(ReportStoreTable, ConcurrentRecordsAreEachCommittedOnce) {
  constexpr int kThreads = 16;
  constexpr int kEach = 40;
  std::atomic<int> recorded{0};
  std::atomic<int> duplicates{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread sends report i: each distinct report arrives 16 times.
        const ADE::Message m = ReportMessage(std::to_string(i), "P" + std::to_string(i % 3), "5");
        // The peer differs by thread while the bytes do not, so this also shows that the sender's
        // address plays no part in telling duplicates apart.
        const RecordResult r = store_->Record(Bytes(m), m, "127.0.0." + std::to_string(t));
        if (r == RecordResult::kRecorded) ++recorded;
        if (r == RecordResult::kDuplicate) ++duplicates;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(recorded, kEach);
  EXPECT_EQ(duplicates, kEach * (kThreads - 1));
  ExpectCounts(store_.get(), kEach, kEach);
}

TEST_P(ReportStoreTable, TwoStoresOnOneDatabaseRecordTheSameReportsOnceAndAcceptBoth) {
  // Two server processes behind one balancer: a resent report may reach
  // both at once. Each must answer recorded or duplicate, never failed.
  auto other = Reopen();
  ASSERT_NE(other, nullptr);
  constexpr int kReports = 60;
  std::atomic<int> recorded{0};
  std::atomic<int> failed{0};
  auto send_all = [&](ReportStore* store, int order) {
    for (int k = 0; k < kReports; ++k) {
      // Order 0 counts up from 0 to 59 and order 1 counts down from 59 to 0, so the threads reach
      // the same reports in opposite directions.
      const int i = order == 0 ? k : kReports - 1 - k;
      const ADE::Message m = ReportMessage("r" + std::to_string(i), "P1", "7");
      const RecordResult r = store->Record(Bytes(m), m, "127.0.0.1");
      if (r == RecordResult::kRecorded) ++recorded;
      if (r == RecordResult::kFailed) ++failed;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    // Threads 0 and 2 use store_, 1 and 3 use other; the first pair of threads counts up and the
    // second down. Each store thus sees both orders, and each report is sent four times.
    threads.emplace_back(send_all, t % 2 == 0 ? store_.get() : other.get(), t / 2);
  }
  for (auto& thread : threads) thread.join();
  // Duplicates are not counted here: 240 calls with 60 recorded and none failed are enough to pin
  // the outcome.
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(recorded, kReports);
  ExpectCounts(store_.get(), kReports, kReports);
}

}  // namespace
}  // namespace test
}  // namespace AdServer
