/*
 * Checks ReportStore against real SQLite databases: deduplication by message bytes, persistence
 * across reopening, concurrent recording and refused opens. ReportMessage builds a message, Bytes
 * serializes it, and the tests pass both to Record. The fixture opens a file database in a folder
 * of its own, while the open tests create their stores themselves.
 */
#include "server/report_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

// Apart from the three arguments everything is constant, the times included, so equal arguments
// give equal bytes and therefore one digest.
ADE::Message ReportMessage(const std::string& report_id, const std::string& place,
                           const std::string& display_ms) {
  ADE::Message m(ADE::kReportKind, "", "APP", ADE::kProtocolVersion);
  m.reportId = report_id;
  m.sentTime = "2009.3.5 7:4:9";
  ADE::DisplayReport r;
  r.contentName = "banner.gif";
  r.placeId = place;
  r.averageFraction = "0.5";
  r.averageSizeRatio = "0.25";
  r.displayTime = display_ms;
  r.reportTime = "2009.3.5 7:4:9";
  r.applicationId = "APP";
  m.AppendDisplayReport(r);
  m.SetBlob2("client", 6);
  return m;
}

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

// `store_` is declared after `folder_`, so the database is closed before the folder object is
// destroyed.
class ReportStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = ReportStore::Open(Path(), &error);
    ASSERT_NE(store_, nullptr) << error;
  }
  std::string Path() const { return folder_.File("reports.db"); }

  QuibexTest::TestFolder folder_;
  std::unique_ptr<ReportStore> store_;
};

TEST_F(ReportStoreTest, SameBytesAreRecordedOnceButSameReportIdFromAnotherClientIsNew) {
  const ADE::Message a = ReportMessage("200935749123", "P1", "1000");
  ADE::Message b = ReportMessage("200935749123", "P1", "3000");  // another client, same stamp
  EXPECT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  EXPECT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kDuplicate);
  EXPECT_EQ(store_->Record(Bytes(b), b, "127.0.0.2"), RecordResult::kRecorded);
  std::int64_t messages = 0, displays = 0;
  ASSERT_TRUE(store_->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(displays, 2);

  std::vector<DisplaySummary> rows;
  std::string error;
  ASSERT_TRUE(store_->Summaries(&rows, &error)) << error;
  // Both stored rows share place P1 and banner.gif, so they form one group: count 2 and 1000 +
  // 3000 = 4000 ms. The resent copy of `a` adds nothing.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].placeId, "P1");
  EXPECT_EQ(rows[0].contentName, "banner.gif");
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].totalDisplayMs, 4000);
  EXPECT_DOUBLE_EQ(rows[0].averageFraction, 0.5);
  EXPECT_DOUBLE_EQ(rows[0].averageSizeRatio, 0.25);
}

TEST_F(ReportStoreTest, UsesAWriteAheadLogAndKeepsRecordsAcrossReopening) {
  const ADE::Message a = ReportMessage("1", "P1", "10");
  ASSERT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  // Checked while the store is open, because SQLite removes the log when the last connection
  // closes cleanly.
  EXPECT_TRUE(std::filesystem::exists(Path() + "-wal"));
  store_.reset();
  std::string error;
  auto reader = ReportStore::OpenForReading(Path(), &error);
  ASSERT_NE(reader, nullptr) << error;
  std::int64_t messages = 0, displays = 0;
  ASSERT_TRUE(reader->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, 1);
  reader.reset();
  store_ = ReportStore::Open(Path(), &error);
  ASSERT_NE(store_, nullptr);
  // The store that recorded the message is closed, so this digest can only be found in the file.
  EXPECT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kDuplicate);
}

// 16 threads send the same 40 reports, 640 calls in all: 40 must be recorded and the other 600 be
// duplicates, which leaves no room for kFailed. Equal reports can meet in one batch, where the
// duplicate is found before the first copy is committed.
TEST_F(ReportStoreTest, ConcurrentRecordsAreEachCommittedOnce) {
  constexpr int kThreads = 16;
  constexpr int kEach = 40;
  std::atomic<int> recorded{0};
  std::atomic<int> duplicates{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread sends report i: each distinct report arrives 16 times.
        const ADE::Message m = ReportMessage(std::to_string(i), "P" + std::to_string(i % 3), "5");
        // The peer differs by thread but is not part of the digest.
        const RecordResult r = store_->Record(Bytes(m), m, "127.0.0." + std::to_string(t));
        if (r == RecordResult::kRecorded) ++recorded;
        if (r == RecordResult::kDuplicate) ++duplicates;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(recorded, kEach);
  EXPECT_EQ(duplicates, kEach * (kThreads - 1));
  std::int64_t messages = 0, displays = 0;
  ASSERT_TRUE(store_->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, kEach);
  EXPECT_EQ(displays, kEach);
}

// Open accepts this path without WAL; recording and duplicates work as in a file.
TEST(ReportStoreOpenTest, InMemoryDatabaseRecordsToo) {
  std::string error;
  auto store = ReportStore::Open(":memory:", &error);
  ASSERT_NE(store, nullptr) << error;
  const ADE::Message a = ReportMessage("1", "P1", "10");
  EXPECT_EQ(store->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  EXPECT_EQ(store->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kDuplicate);
}

TEST(ReportStoreOpenTest, FailsWithAReasonForAFolderOrAMissingDatabase) {
  QuibexTest::TestFolder folder;
  std::string error;
  EXPECT_EQ(ReportStore::Open(folder.folder(), &error), nullptr);
  EXPECT_NE(error.find(folder.folder()), std::string::npos);
  error.clear();
  // Opening for reading must not create the file, which the last check confirms.
  EXPECT_EQ(ReportStore::OpenForReading(folder.File("missing.db"), &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing.db")));
}

}  // namespace
}  // namespace AdServer
