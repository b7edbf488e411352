#include "server/store/report_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/store/sqlite_report_database.h"
#include "server/store/testing/report_store_table.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace {

using test::Bytes;
using test::Entry;
using test::ReportMessage;
using test::ReportStoreTable;

bool ExecuteSqlite(const std::string& path, const std::string& sql, std::string* error) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  char* message = nullptr;
  ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok) *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_close(db);
  return ok;
}

// The report store's table of cases (testing/report_store_table.cpp) on SQLite.
const test::StoreBackend kSqlite = {
    "Sqlite",
    [] {
      static QuibexTest::TestFolder folder;
      static std::atomic<int> count{0};
      return folder.File("reports" + std::to_string(count++) + ".db");
    },
    ExecuteSqlite,
    "CREATE TRIGGER refuse_displays BEFORE INSERT ON displays"
    " BEGIN SELECT RAISE(ABORT, 'refused for the test'); END",
    "DROP TRIGGER refuse_displays"};

INSTANTIATE_TEST_SUITE_P(Sqlite, ReportStoreTable, ::testing::Values(&kSqlite),
                         [](const auto& info) { return info.param->name; });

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

TEST_F(ReportStoreTest, UsesAWriteAheadLogAndKeepsRecordsAcrossReopening) {
  const ADE::Message a = ReportMessage("1", "P1", "10");
  ASSERT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  EXPECT_TRUE(std::filesystem::exists(Path() + "-wal"));
  store_.reset();
  // The last connection to close folds the log into the file and removes
  // it: one left open (a statement not finalized keeps it) would not.
  EXPECT_FALSE(std::filesystem::exists(Path() + "-wal"));
  std::string error;
  auto reader = ReportStore::OpenForReading(Path(), &error);
  ASSERT_NE(reader, nullptr) << error;
  std::int64_t messages = 0, displays = 0;
  ASSERT_TRUE(reader->CountsForTesting(&messages, &displays));
  EXPECT_EQ(messages, 1);
  reader.reset();
  store_ = ReportStore::Open(Path(), &error);
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(store_->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kDuplicate);
}

// Runs `sql` on the database file with a connection of its own; the rows
// of its result, each as its columns' texts joined by "|".
std::vector<std::string> Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int count, char** values, char**) {
          std::string row;
          for (int i = 0; i < count; ++i) {
            row += (i > 0 ? "|" : "") + std::string(values[i] != nullptr ? values[i] : "NULL");
          }
          static_cast<std::vector<std::string>*>(out)->push_back(row);
          return 0;
        },
        &rows, nullptr);
  }
  sqlite3_close(db);
  return rows;
}

// The faults: a display time of -2147483648 lowered a place's total by that
// much, a size ratio of -1e30 poisoned the averages, and a display time
// above 2^31 - 1 was recorded as 0.
TEST_F(ReportStoreTest, EntriesWithoutValidNumbersAreKeptAsTheyCameButLeftOutOfTheSummaries) {
  ADE::Message m = ReportMessage("1", "P1", "1000");
  m.AppendDisplayReport(Entry("0.25", "1.5", "3000000000"));
  m.AppendDisplayReport(Entry("0.5", "0.25", "-2147483648"));
  m.AppendDisplayReport(Entry("0.5", "-1e30", "1000"));
  m.AppendDisplayReport(Entry("1.5", "0.25", "1000"));
  m.AppendDisplayReport(Entry("nan", "0.25", "1000"));
  ASSERT_EQ(store_->Record(Bytes(m), m, "127.0.0.1"), RecordResult::kRecorded);

  std::vector<DisplaySummary> rows;
  std::string error;
  ASSERT_TRUE(store_->Summaries(&rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].totalDisplayMs, 3000001000);
  EXPECT_DOUBLE_EQ(rows[0].averageFraction, 0.375);
  EXPECT_DOUBLE_EQ(rows[0].averageSizeRatio, 0.875);
  EXPECT_EQ(rows[0].leftOut, 4);
  store_.reset();
  EXPECT_EQ(Query(Path(),
                  "SELECT display_time, display_ms, average_size_ratio, valid"
                  " FROM displays ORDER BY position"),
            (std::vector<std::string>{"1000|1000|0.25|1", "3000000000|3000000000|1.5|1",
                                      "-2147483648|NULL|0.25|0", "1000|1000|-1e30|0",
                                      "1000|1000|0.25|0", "1000|1000|0.25|0"}));
}

// The first release's tables, without a recorded version, as it wrote them:
// display_ms as its signed reading of the text (0 above 2^31 - 1), the
// numbers as it found them.
const char kFirstReleaseSchema[] =
    "CREATE TABLE report_messages(digest BLOB PRIMARY KEY, report_id TEXT NOT NULL,"
    " sent_time TEXT NOT NULL, application_id TEXT NOT NULL, peer TEXT NOT NULL,"
    " received_at TEXT NOT NULL, client_data BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE displays(digest BLOB NOT NULL REFERENCES report_messages(digest),"
    " position INTEGER NOT NULL, place_id TEXT NOT NULL, content_name TEXT NOT NULL,"
    " average_fraction TEXT NOT NULL, average_size_ratio TEXT NOT NULL,"
    " display_time TEXT NOT NULL, report_time TEXT NOT NULL, application_id TEXT NOT NULL,"
    " display_ms INTEGER NOT NULL, fraction REAL NOT NULL, size_ratio REAL NOT NULL,"
    " PRIMARY KEY(digest, position)) WITHOUT ROWID;"
    "INSERT INTO report_messages VALUES(x'01', '1', 't', 'APP', '127.0.0.1',"
    " '2009-03-05T07:04:09.250Z', x'');"
    "INSERT INTO displays VALUES(x'01', 0, 'P1', 'b.gif', '0.5', '0.5', '3000000000', 't',"
    " 'APP', 0, 0.5, 0.5);"
    "INSERT INTO displays VALUES(x'01', 1, 'P1', 'b.gif', '0.5', '0.5', '-2147483648', 't',"
    " 'APP', -2147483648, 0.5, 0.5);"
    "INSERT INTO displays VALUES(x'01', 2, 'P1', 'b.gif', '0.5', '-1e30', '10', 't',"
    " 'APP', 10, 0.5, -1e30);";

class ReportStoreMigrationTest : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.File("reports.db"); }
  QuibexTest::TestFolder folder_;
};

TEST_F(ReportStoreMigrationTest, AFirstReleaseDatabaseIsBroughtUpToDateWithItsRowsReadAgain) {
  ASSERT_TRUE(Query(Path(), kFirstReleaseSchema).empty());
  std::string error;
  EXPECT_EQ(ReportStore::OpenForReading(Path(), &error), nullptr);
  EXPECT_NE(error.find("schema version 1"), std::string::npos) << error;

  std::vector<std::string> applied;
  auto store = ReportStore::Open(Path(), &error, &applied);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_EQ(applied.size(), 7u);
  EXPECT_EQ(applied[0].find("schema version 2: "), 0u) << applied[0];
  EXPECT_EQ(applied[1].find("schema version 3: "), 0u) << applied[1];
  EXPECT_EQ(applied[2].find("schema version 4: hourly roll-ups"), 0u) << applied[2];
  EXPECT_EQ(applied[3].find("schema version 5: the receive time indexes cover"), 0u) << applied[3];
  EXPECT_EQ(applied[4].find("schema version 6: campaigns"), 0u) << applied[4];
  EXPECT_EQ(applied[5].find("schema version 7: daily roll-ups"), 0u) << applied[5];
  EXPECT_EQ(applied[6].find("schema version 8: five-minute roll-ups"), 0u) << applied[6];
  // Each with the time it took, for the log.
  EXPECT_EQ(applied[6].substr(applied[6].size() - 3), " s)") << applied[6];
  // The first release's rows, valid or not, are in the roll-ups.
  EXPECT_EQ(store->RollUpMismatchesForTesting(), 0);
  std::vector<DisplaySummary> rows;
  ASSERT_TRUE(store->Summaries(&rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 1);
  EXPECT_EQ(rows[0].totalDisplayMs, 3000000000);
  EXPECT_EQ(rows[0].leftOut, 2);
  // Recording goes on in the new tables.
  const ADE::Message m = ReportMessage("2", "P1", "5");
  EXPECT_EQ(store->Record(Bytes(m), m, "127.0.0.1"), RecordResult::kRecorded);
  EXPECT_EQ(store->RollUpMismatchesForTesting(), 0);
  store.reset();

  EXPECT_EQ(Query(Path(), "SELECT version FROM schema_version"),
            std::vector<std::string>{std::to_string(SqliteReportDatabase::LatestVersion())});
  // The old rows' receive time, read from their message's text.
  EXPECT_EQ(Query(Path(), "SELECT DISTINCT received_ms FROM displays WHERE digest = x'01'"),
            std::vector<std::string>{"1236236649250"});
  applied.clear();
  store = ReportStore::Open(Path(), &error, &applied);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_TRUE(applied.empty());
  store.reset();
  EXPECT_NE(ReportStore::OpenForReading(Path(), &error), nullptr) << error;
}

TEST_F(ReportStoreMigrationTest, ANewDatabaseRunsEveryStepAndANewerOneIsRefused) {
  std::string error;
  std::vector<std::string> applied;
  ASSERT_NE(ReportStore::Open(Path(), &error, &applied), nullptr) << error;
  EXPECT_EQ(applied.size(), static_cast<std::size_t>(SqliteReportDatabase::LatestVersion()));

  Query(Path(), "UPDATE schema_version SET version = 99");
  EXPECT_EQ(ReportStore::Open(Path(), &error), nullptr);
  EXPECT_NE(error.find("schema version 99 is newer"), std::string::npos) << error;
  EXPECT_EQ(ReportStore::OpenForReading(Path(), &error), nullptr);
  EXPECT_EQ(Query(Path(), "SELECT version FROM schema_version"), std::vector<std::string>{"99"});
}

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
  EXPECT_EQ(ReportStore::OpenForReading(folder.File("missing.db"), &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing.db")));
}

TEST(ReportStoreLocationTest, AUriNamesPostgresAndAnythingElseAFile) {
  EXPECT_TRUE(IsPostgresLocation("postgresql://db.example/reports"));
  EXPECT_TRUE(IsPostgresLocation("postgres:///reports"));
  EXPECT_FALSE(IsPostgresLocation("reports.db"));
  EXPECT_FALSE(IsPostgresLocation("./postgresql://x"));
  EXPECT_FALSE(IsPostgresLocation(":memory:"));
}

TEST(ReportStoreLocationTest, AUriWithAPasswordIsRefusedBeforeAnyConnection) {
  // Port 1 on loopback: nothing listens, so no connection could succeed and
  // the refusal must come from the URI alone.
  const char* const uris[] = {"postgresql://quibex:secret@127.0.0.1:1/reports",
                              "postgresql://127.0.0.1:1/reports?password=secret"};
  for (const char* uri : uris) {
    std::string error;
    EXPECT_EQ(ReportStore::Open(uri, &error), nullptr) << uri;
    EXPECT_NE(error.find("password"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(ReportStore::OpenForReading(uri, &error), nullptr) << uri;
    EXPECT_NE(error.find("PGPASSFILE"), std::string::npos) << error;
  }
}

TEST(ReportStoreLocationTest, AnUnreadableUriIsRefused) {
  std::string error;
  EXPECT_EQ(ReportStore::Open("postgresql://127.0.0.1:1/reports?nosuchoption=1", &error), nullptr);
  EXPECT_NE(error.find("URI"), std::string::npos) << error;
}

}  // namespace
}  // namespace AdServer
