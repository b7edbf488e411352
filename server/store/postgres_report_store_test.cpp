// The report store's table of cases against a PostgreSQL server that this
// test program starts, and what only the PostgreSQL database does: the
// password's sources, the schema's versions, losing the server and finding
// it again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/digest.h"
#include "server/store/postgres_connection.h"
#include "server/store/postgres_report_database.h"
#include "server/store/report_store.h"
#include "server/store/testing/postgres_server.h"
#include "server/store/testing/report_store_table.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace AdServer {
namespace {

using test::Bytes;
using test::FreshPostgresDatabase;
using test::PostgresForTesting;
using test::ReportMessage;
using test::ReportStoreTable;

// Runs `sql` in the database that `uri` names, through the test server's own Sql call and not
// through the store under test. When no server could be started it returns false and leaves
// `*error` as it was.
bool ExecutePostgres(const std::string& uri, const std::string& sql, std::string* error) {
  test::PostgresProcess* server = PostgresForTesting();
  return server != nullptr && server->Sql(test::DatabaseOf(uri), sql, error);
}

// The two SQL texts make inserts into `displays` fail and work again. The BEFORE INSERT trigger
// raises an exception for each row, which fails the whole inserting statement. The second text
// drops the trigger alone: the function refuse() stays, so the first text cannot run twice in one
// database, as its CREATE FUNCTION would find the name taken.
const test::StoreBackend kPostgres = {"Postgres", FreshPostgresDatabase, ExecutePostgres,
                                      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql"
                                      " AS $$BEGIN RAISE EXCEPTION 'refused for the test'; END$$;"
                                      "CREATE TRIGGER refuse_displays BEFORE INSERT ON displays"
                                      " FOR EACH ROW EXECUTE FUNCTION refuse()",
                                      "DROP TRIGGER refuse_displays ON displays"};

// The parameter is a pointer, so kPostgres has to outlive the test run, which its namespace scope
// ensures. The lambda makes the backend's name the suffix of each case's name.
INSTANTIATE_TEST_SUITE_P(Postgres, ReportStoreTable, ::testing::Values(&kPostgres),
                         [](const auto& info) { return info.param->name; });

// Bounds a wait for the database server to come back.
constexpr std::chrono::seconds kBackPatience{30};

// Gives each case a fresh database on a server that the cases share. Since cases may stop that
// server, TearDown has to hand it on running.
class PostgresReportStoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test's body, but TearDown still runs, which is why TearDown
  // checks `server_` for null.
  void SetUp() override {
    server_ = PostgresForTesting();
    ASSERT_NE(server_, nullptr) << test::PostgresStartErrorForTesting();
    uri_ = FreshPostgresDatabase();
    ASSERT_FALSE(uri_.empty());
  }
  void TearDown() override {
    // A case that stopped the server leaves it running for the next.
    std::string error;
    // A trivial query serves as the probe for a running server; its failure is expected after a
    // case that ended early between Stop and Resume, so no text is asked for.
    if (server_ != nullptr && !server_->Sql("postgres", "SELECT 1", nullptr)) {
      EXPECT_TRUE(server_->Resume(&error)) << error;
    }
  }
  // Counts through the store's own connection. Both counts start at -1, so a call that fails
  // without setting them cannot pass for an empty database; the displays are fetched only because
  // the call wants both.
  std::int64_t Messages(ReportStore* store) {
    std::int64_t messages = -1, displays = -1;
    EXPECT_TRUE(store->CountsForTesting(&messages, &displays));
    return messages;
  }

  test::PostgresProcess* server_ = nullptr;
  std::string uri_;
};

// Follows two stores through one outage: `store`, which loses a working connection, and `late`,
// which is opened with no server to reach. Both must recover without being opened again.
TEST_F(PostgresReportStoreTest, RefusesAtOnceWhileTheServerIsAwayAndRecordsOnceItIsBack) {
  std::string error;
  auto store = ReportStore::Open(uri_, &error);
  ASSERT_NE(store, nullptr) << error;
  const ADE::Message a = ReportMessage("1", "P1", "10");
  const ADE::Message b = ReportMessage("2", "P1", "20");
  ASSERT_EQ(store->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);

  ASSERT_TRUE(server_->Stop(&error)) << error;
  // Repeated so that the refusal is checked both for the batch that finds the connection lost and
  // for those after it, when the store already knows that it is away. Each one has to give the
  // reason.
  for (int i = 0; i < 5; ++i) {
    std::string why;
    EXPECT_EQ(store->Record(Bytes(b), b, "127.0.0.1", &why), RecordResult::kFailed);
    EXPECT_NE(why.find("the database is away"), std::string::npos) << why;
  }
  EXPECT_NE(store->AwayReason(), "");
  std::vector<DisplaySummary> rows;
  // Reading fails as well, rather than reporting an empty list as a success.
  EXPECT_FALSE(store->Summaries(&rows, &error));
  // A store opened while the server is away is no error: it waits for it.
  auto late = ReportStore::Open(uri_, &error);
  ASSERT_NE(late, nullptr) << error;
  EXPECT_NE(late->AwayReason(), "");

  ASSERT_TRUE(server_->Resume(&error)) << error;
  // Polls because a store that is away reconnects only when its back-off has run out, by default
  // up to 5 s, so the first calls after Resume may still be refused.
  EXPECT_TRUE(QuibexTest::WaitUntil(
      [&] { return store->Record(Bytes(b), b, "127.0.0.1") != RecordResult::kFailed; },
      kBackPatience));
  EXPECT_EQ(store->AwayReason(), "");
  // Exactly `a` and `b`: the refused attempts at `b` left nothing behind that would count twice.
  EXPECT_EQ(Messages(store.get()), 2);
  EXPECT_TRUE(QuibexTest::WaitUntil(
      [&] { return late->Record(Bytes(a), a, "127.0.0.1") != RecordResult::kFailed; },
      kBackPatience));
  // `b` was written through `store`, yet `late` finds it: duplicates are recognised in the shared
  // database, not in a store's memory.
  EXPECT_EQ(late->Record(Bytes(b), b, "127.0.0.1"), RecordResult::kDuplicate);
}

TEST_F(PostgresReportStoreTest, ARestartedServerCostsNoReport) {
  // The connection breaks while idle; the next batch finds that out and
  // commits on a new connection instead of refusing.
  std::string error;
  auto store = ReportStore::Open(uri_, &error);
  ASSERT_NE(store, nullptr) << error;
  // Nothing is recorded between Stop and Resume, so the store has had no call in which to notice
  // the loss.
  ASSERT_TRUE(server_->Stop(&error) && server_->Resume(&error)) << error;
  const ADE::Message a = ReportMessage("1", "P1", "10");
  // One call without a retry loop: the batch that meets the dead connection must itself reconnect
  // and commit.
  EXPECT_EQ(store->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
}

TEST_F(PostgresReportStoreTest, ANewerSchemaThanTheProgramsIsAClearError) {
  std::string error;
  // Opening creates the tables, including the schema_version row that the UPDATE below changes;
  // the store itself is a temporary and is gone by the end of the statement.
  ASSERT_NE(ReportStore::Open(uri_, &error), nullptr) << error;
  ASSERT_TRUE(
      server_->Sql(test::DatabaseOf(uri_), "UPDATE schema_version SET version = 99", &error))
      << error;
  EXPECT_EQ(ReportStore::Open(uri_, &error), nullptr);
  EXPECT_NE(error.find("schema version 99 is newer"), std::string::npos) << error;
  // Cleared so that the next check cannot pass on the text left by the failed Open above.
  error.clear();
  EXPECT_EQ(ReportStore::OpenForReading(uri_, &error), nullptr);
  EXPECT_NE(error.find("schema version 99"), std::string::npos) << error;
}

// A database at version 1, as the first schema has it, with entries that
// version 1 read wrongly.
const char kVersionOne[] =
    "CREATE TABLE report_messages(digest bytea PRIMARY KEY, report_id bytea NOT NULL,"
    " sent_time bytea NOT NULL, application_id bytea NOT NULL, peer text NOT NULL,"
    " received_at text NOT NULL, client_data bytea NOT NULL);"
    "CREATE TABLE displays(digest bytea NOT NULL REFERENCES report_messages(digest),"
    " position integer NOT NULL, place_id bytea NOT NULL, content_name bytea NOT NULL,"
    " average_fraction bytea NOT NULL, average_size_ratio bytea NOT NULL,"
    " display_time bytea NOT NULL, report_time bytea NOT NULL, application_id bytea NOT NULL,"
    " display_ms bigint NOT NULL, fraction double precision NOT NULL,"
    " size_ratio double precision NOT NULL, PRIMARY KEY(digest, position));"
    "CREATE TABLE schema_version(version integer NOT NULL);"
    "INSERT INTO schema_version VALUES(1);"
    "INSERT INTO report_messages VALUES('\\x01', '1', 't', 'APP', '127.0.0.1', 'r', '');"
    "INSERT INTO displays VALUES('\\x01', 0, 'P1', 'b.gif', '0.5', '0.5', '3000000000', 't',"
    " 'APP', 0, 0.5, 0.5);"
    "INSERT INTO displays VALUES('\\x01', 1, 'P1', 'b.gif', '0.5', '0.5', '-2147483648', 't',"
    " 'APP', -2147483648, 0.5, 0.5);"
    "INSERT INTO displays VALUES('\\x01', 2, 'P1', 'b.gif', '0.5', '-1e30', '10', 't',"
    " 'APP', 10, 0.5, -1e30);";

TEST_F(PostgresReportStoreTest, AVersionOneDatabaseIsBroughtUpToDateWithItsRowsReadAgain) {
  std::string error;
  ASSERT_TRUE(server_->Sql(test::DatabaseOf(uri_), kVersionOne, &error)) << error;
  // Opening for reading does not migrate: it refuses the old version and leaves the database for
  // the writer below.
  EXPECT_EQ(ReportStore::OpenForReading(uri_, &error), nullptr);
  EXPECT_NE(error.find("schema version 1"), std::string::npos) << error;
  std::vector<std::string> applied;
  auto store = ReportStore::Open(uri_, &error, &applied);
  ASSERT_NE(store, nullptr) << error;
  // One line for each step from version 1 to version 8, so 7. A new schema version adds a step and
  // changes this number.
  ASSERT_EQ(applied.size(), 7u);
  EXPECT_EQ(applied[0].find("schema version 2: "), 0u) << applied[0];
  EXPECT_EQ(applied[1].find("schema version 3: "), 0u) << applied[1];
  EXPECT_EQ(applied[2].find("schema version 4: hourly roll-ups"), 0u) << applied[2];
  EXPECT_EQ(applied[3].find("schema version 5: the receive time indexes cover"), 0u) << applied[3];
  EXPECT_EQ(applied[4].find("schema version 6: campaigns"), 0u) << applied[4];
  EXPECT_EQ(applied[5].find("schema version 7: daily roll-ups"), 0u) << applied[5];
  EXPECT_EQ(applied[6].find("schema version 8: five-minute roll-ups"), 0u) << applied[6];
  // The first release's rows, valid or not, are in the roll-ups.
  EXPECT_EQ(store->RollUpMismatchesForTesting(), 0);
  std::vector<DisplaySummary> rows;
  ASSERT_TRUE(store->Summaries(&rows, &error)) << error;
  // The three old rows share the place P1 and the content b.gif, so they fall into one summary.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 1);
  // Version 1 had stored 0 ms for the text '3000000000', a value above the 32-bit maximum of
  // 2147483647. The total shows that the migration read the kept text again. The other two rows,
  // with a display time of -2147483648 and a size ratio of -1e30, are the ones left out.
  EXPECT_EQ(rows[0].totalDisplayMs, 3000000000);
  EXPECT_EQ(rows[0].leftOut, 2);
  const ADE::Message m = ReportMessage("2", "P1", "5");
  // A new report on top of migrated rows: the roll-ups built by the migration and those added by a
  // batch have to agree with the entries together.
  EXPECT_EQ(store->Record(Bytes(m), m, "127.0.0.1"), RecordResult::kRecorded);
  EXPECT_EQ(store->RollUpMismatchesForTesting(), 0);
  store.reset();
  EXPECT_NE(ReportStore::OpenForReading(uri_, &error), nullptr) << error;
}

TEST_F(PostgresReportStoreTest, ReadingADatabaseWithoutReportTablesFails) {
  std::string error;
  EXPECT_EQ(ReportStore::OpenForReading(uri_, &error), nullptr);
  // An empty database has no schema_version table and is reported as version 0.
  EXPECT_NE(error.find("schema version 0"), std::string::npos) << error;
}

// The stores race to create the same tables; without one process at a time doing so, some would
// fail on objects that another had just made.
TEST_F(PostgresReportStoreTest, StoresStartingTogetherOnAnEmptyDatabaseAllGetTheirTables) {
  constexpr int kStores = 6;
  std::vector<std::unique_ptr<ReportStore>> stores(kStores);
  std::vector<std::string> errors(kStores);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStores; ++i) {
    // Each thread writes only its own element of vectors sized beforehand, so no lock is needed.
    // `i` is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { stores[i] = ReportStore::Open(uri_, &errors[i]); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kStores; ++i) {
    ASSERT_NE(stores[i], nullptr) << errors[i];
    EXPECT_EQ(stores[i]->AwayReason(), "");
  }
  std::string out;
  ASSERT_TRUE(server_->Sql(test::DatabaseOf(uri_), "SELECT version FROM schema_version", &out));
  // The comparison is with the whole output, so a second version row, left by a second creator,
  // would fail it too.
  EXPECT_EQ(out, std::to_string(PostgresReportDatabase::LatestVersion()) + "\n");
}

TEST_F(PostgresReportStoreTest, ThePasswordComesFromThePasswordFileOrPGPASSWORD) {
  // The password is the text between the file's last colon and its first newline. For
  // "*:*:*:u:pw\n" the colon is at 7 and the newline at 10, so 10 - 7 - 1 = 2 characters from
  // position 8 give "pw". This holds for a file of one line whose password has no colon.
  const std::string line = QuibexTest::ReadWholeFile(server_->password_file());
  const std::string password =
      line.substr(line.rfind(':') + 1, line.find('\n') - line.rfind(':') - 1);
  const std::string file = server_->password_file();
  std::string error;
  // With no readable password file and no PGPASSWORD, libpq has no password to offer. That counts
  // as a database out of reach, so Open still returns a store, and its away reason names the
  // password.
  setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
  auto without = ReportStore::Open(uri_, &error);
  ASSERT_NE(without, nullptr) << error;
  EXPECT_NE(without->AwayReason().find("password"), std::string::npos) << without->AwayReason();
  // PGPASSFILE still points nowhere, so a connection made now can only have used the variable.
  setenv("PGPASSWORD", password.c_str(), 1);
  auto from_variable = ReportStore::Open(uri_, &error);
  // The environment belongs to the whole process, so it is put back before the checks on this
  // store, whose failure would end the case.
  unsetenv("PGPASSWORD");
  setenv("PGPASSFILE", file.c_str(), 1);
  ASSERT_NE(from_variable, nullptr) << error;
  EXPECT_EQ(from_variable->AwayReason(), "");
}

// Another writer's transaction that inserted `m`'s digest and stays open, as
// a frozen instance's does: a report of the same bytes waits on its row lock.
class OpenTransaction {
 public:
  // BEGIN and INSERT go in one PQexec, which returns the result of the last command; the explicit
  // BEGIN keeps the transaction open afterwards. The digest is taken over the same bytes that the
  // cases pass to Record, so the two inserts meet on the same key. The table must exist already,
  // so a store has to be opened first.
  OpenTransaction(const std::string& uri, const ADE::Message& m) {
    std::string error;
    conn_ = PgConnect(uri, 5, "frozen-writer", &error);
    EXPECT_NE(conn_, nullptr) << error;
    if (conn_ == nullptr) return;
    platform::Sha256Digest digest;
    const std::string bytes = Bytes(m);
    platform::Sha256(bytes.data(), bytes.size(), &digest);
    const std::string sql = "BEGIN; INSERT INTO report_messages VALUES('\\x" +
                            platform::HexText(digest) + "', '1', 't', 'APP', '127.0.0.1', 'r', '')";
    PgResult result(PQexec(conn_, sql.c_str()));
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PgErrorText(conn_);
  }
  // Closing the connection makes the server roll back whatever is still open; PQfinish accepts
  // null, so a failed connection needs no check.
  ~OpenTransaction() { PQfinish(conn_); }
  // Frees the key without ever committing the row, so a waiting insert goes through as new and is
  // not reported as a duplicate.
  void Rollback() { PgResult(PQexec(conn_, "ROLLBACK")); }

 private:
  PGconn* conn_ = nullptr;
};

// Lock waits last about `attempts` times 200 ms in total: some 0.6 s for 3 attempts, 10 s for 50.
// The other bounds keep their defaults.
PostgresDatabaseOptions ShortBounds(int attempts) {
  PostgresDatabaseOptions options;
  options.lock_timeout_ms = 200;
  options.timed_out_attempts = attempts;
  options.application_name = "quibex-test-writer";
  return options;
}

// The fault: a resent report whose digest another process's open
// transaction held waited on it for as long as that process was frozen, and
// the whole batch with it.
TEST_F(PostgresReportStoreTest, ABatchBlockedByAnotherWritersOpenTransactionFailsWithinItsBound) {
  std::string error;
  auto store = ReportStore::Open(uri_, &error, nullptr, ShortBounds(3));
  ASSERT_NE(store, nullptr) << error;
  const ADE::Message a = ReportMessage("1", "P1", "10");
  OpenTransaction frozen(uri_, a);
  std::string why;
  // The batch waits out its three attempts and then fails, with the lock still held throughout.
  EXPECT_EQ(store->Record(Bytes(a), a, "127.0.0.1", &why), RecordResult::kFailed);
  EXPECT_NE(why.find("lock timeout"), std::string::npos) << why;
  // The reason has to fit on one line, although PostgreSQL's error texts may span several.
  EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  // The store is not away for it, and records once the lock is gone.
  EXPECT_EQ(store->AwayReason(), "");
  frozen.Rollback();
  EXPECT_EQ(store->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
}

TEST_F(PostgresReportStoreTest, ABatchThatTimedOutOnALockIsTriedAgainAndCommits) {
  std::string error;
  auto store = ReportStore::Open(uri_, &error, nullptr, ShortBounds(50));
  ASSERT_NE(store, nullptr) << error;
  const ADE::Message a = ReportMessage("1", "P1", "10");
  OpenTransaction frozen(uri_, a);
  // Record blocks on the lock, so it runs on a thread of its own while this one releases the lock.
  // Nothing else may use the store until get() returns.
  auto recorded =
      std::async(std::launch::async, [&] { return store->Record(Bytes(a), a, "127.0.0.1"); });
  // The lock goes while the store's attempts last (50 of 200 ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // By now 500 ms have passed, more than two lock time-outs of 200 ms, so the commit comes from a
  // later attempt and not from the first wait.
  frozen.Rollback();
  EXPECT_EQ(recorded.get(), RecordResult::kRecorded);
  // The attempts that timed out were rolled back, so the message is there once.
  EXPECT_EQ(Messages(store.get()), 1);
}

TEST_F(PostgresReportStoreTest, TheWritersSessionCarriesItsApplicationName) {
  std::string error;
  auto store = ReportStore::Open(uri_, &error, nullptr, ShortBounds(3));
  ASSERT_NE(store, nullptr) << error;
  const ADE::Message a = ReportMessage("1", "P1", "10");
  ASSERT_EQ(store->Record(Bytes(a), a, "127.0.0.1"), RecordResult::kRecorded);
  std::string out;
  // pg_stat_activity lists the sessions of all databases, so the query can run in "postgres"
  // instead of the store's own. A count of 1 also shows that the store holds a single connection
  // under this name.
  ASSERT_TRUE(server_->Sql("postgres",
                           "SELECT COUNT(*) FROM pg_stat_activity"
                           " WHERE application_name = 'quibex-test-writer'",
                           &out))
      << out;
  EXPECT_EQ(out, "1\n");
}

}  // namespace
}  // namespace AdServer
