// The PostgreSQL report writer's commit of a batch (a benchmark, not a
// test), through the store's own write path (PostgresReportDatabase::
// CommitBatch) on a PostgreSQL server of its own
// (server/store/testing/postgres_process.h): the batch written in one
// statement against the same batch written one statement per row in a
// transaction (the writer's former way, kept for this comparison), each
// run on a fresh database of its own, in every repetition
// (QUIBEX_BENCH_REPETITIONS, default 9) in an order that alternates. Each
// report has two entries of two places; every report is new.
//
// Prints the result lines of tools/bench/bench_lines.h: reports committed
// per second, per batch size. Exits non-zero when a run did not store every
// report once, or its roll-ups disagree with its entries.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ade/message.h"
#include "platform/digest.h"
#include "server/store/display_values.h"
#include "server/store/postgres_report_database.h"
#include "server/store/report_database.h"
#include "server/store/testing/postgres_process.h"
#include "tools/bench/bench_lines.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Path {
  const char* name;
  bool row_by_row;  // PostgresDatabaseOptions::row_by_row_for_measuring
};
const Path kPaths[] = {{"one statement per batch", false}, {"one statement per row", true}};

// The reports of one run and the records the writer takes.
struct Reports {
  std::vector<ADE::Message> messages;
  std::vector<AdServer::ReportRecord> records;
};

const std::string kPeer = "127.0.0.2";

std::unique_ptr<Reports> MakeReports(int count) {
  auto r = std::make_unique<Reports>();
  r->messages.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ADE::Message m(ADE::kReportKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
    m.reportId = "2026122301" + std::to_string(i);
    m.sentTime = "2026.12.23 1:0:0";
    for (int e = 0; e < 2; ++e) {
      ADE::DisplayReport line;
      line.placeId = "PLACE" + std::to_string((i + e) % 8);
      line.contentName = "banner" + std::to_string(e) + ".gif";
      line.averageFraction = "0.9";
      line.averageSizeRatio = "0.61";
      line.displayTime = std::to_string(1000 + i);
      line.reportTime = m.sentTime;
      line.applicationId = "DUNVIKCOMMON";
      m.AppendDisplayReport(line);
    }
    m.SetBlob2("load client", 11);
    r->messages.push_back(m);
  }
  const std::int64_t now_ms = 1798848000000;
  for (int i = 0; i < count; ++i) {
    const ADE::Message& m = r->messages[static_cast<std::size_t>(i)];
    AdServer::ReportRecord record;
    std::string bytes;
    m.SerializeTo(bytes);
    platform::Sha256(bytes.data(), bytes.size(), &record.digest);
    record.message = &m;
    record.peer = &kPeer;
    record.received_ms = now_ms + i;
    record.received_at = "2027-01-01T00:00:00.000Z";
    for (const ADE::DisplayReport& entry : m.reports) {
      record.values.push_back(AdServer::ReadDisplayValues(entry));
    }
    r->records.push_back(record);
  }
  return r;
}

// Commits `reports` in batches of `batch` on a fresh database; reports per
// second, or -1 when a commit failed or the database disagrees.
double RunPath(AdServer::test::PostgresProcess* postgres, const Path& path, int batch,
               Reports* reports, const std::string& database) {
  std::string error;
  if (!postgres->CreateDatabase(database, &error)) {
    std::fprintf(stderr, "writer_bench: %s\n", error.c_str());
    return -1;
  }
  AdServer::PostgresDatabaseOptions options;
  options.row_by_row_for_measuring = path.row_by_row;
  std::vector<std::string> applied;
  auto db = AdServer::PostgresReportDatabase::OpenForWriting(postgres->Uri(database), &applied,
                                                             &error, options);
  double per_second = -1;
  if (db != nullptr) {
    const auto start = Clock::now();
    bool ok = true;
    for (std::size_t at = 0; ok && at < reports->records.size(); at += batch) {
      std::vector<AdServer::ReportRecord*> records;
      for (std::size_t i = at; i < std::min(reports->records.size(), at + batch); ++i) {
        records.push_back(&reports->records[i]);
      }
      ok = db->CommitBatch(records, &error);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::int64_t messages = -1, displays = -1, mismatches = -1;
    if (ok && db->Counts(&messages, &displays, &error) &&
        db->RollUpMismatches(&mismatches, &error) &&
        messages == static_cast<std::int64_t>(reports->records.size()) &&
        displays == 2 * messages && mismatches == 0) {
      per_second = static_cast<double>(messages) / seconds;
    } else {
      std::fprintf(stderr, "writer_bench: %s: %lld messages, %lld entries, %lld mismatches %s\n",
                   path.name, static_cast<long long>(messages), static_cast<long long>(displays),
                   static_cast<long long>(mismatches), error.c_str());
    }
  } else {
    std::fprintf(stderr, "writer_bench: %s\n", error.c_str());
  }
  db.reset();
  std::string ignored;
  postgres->Sql("postgres", "DROP DATABASE " + database, &ignored);
  return per_second;
}

}  // namespace

int main() {
  AdServer::test::PostgresProcess postgres;
  std::string error;
  if (!postgres.Start(&error)) {
    for (const Path& path : kPaths) {
      bench::PrintSkipped({"writer", "batches", path.name, {}}, "no PostgreSQL: " + error);
    }
    return 0;
  }
  setenv("PGPASSFILE", postgres.password_file().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  const int repetitions = bench::Repetitions();
  // Batch sizes and the reports of each run: a few seconds per run.
  const std::pair<int, int> cases[] = {{1, 2000}, {16, 8000}, {128, 16384}, {512, 16384}};
  bool failed = false;
  for (const auto& c : cases) {
    const std::string kase = "batches of " + std::to_string(c.first) + " reports";
    for (int repetition = 0; repetition < repetitions; ++repetition) {
      std::vector<Path> order(std::begin(kPaths), std::end(kPaths));
      if (repetition % 2 == 1) std::reverse(order.begin(), order.end());
      for (const Path& path : order) {
        // Fresh records each run: the digests are the same, the results not.
        std::unique_ptr<Reports> reports = MakeReports(c.second);
        const std::string database = "writer_" + std::to_string(c.first) + "_" +
                                     std::to_string(repetition) +
                                     (path.row_by_row ? "_rows" : "_batch");
        const double per_second = RunPath(&postgres, path, c.first, reports.get(), database);
        if (per_second < 0) failed = true;
        std::vector<std::string> references;
        if (!path.row_by_row) references.push_back(kPaths[1].name);
        bench::PrintSample({"writer", kase, path.name, references}, "reports/s", repetition,
                           per_second);
        std::fflush(stdout);
      }
    }
  }
  bench::PrintNote("writer",
                   "reports committed per second through the PostgreSQL writer, two entries each; "
                   "higher is better, so a ratio above 1 is faster");
  return failed ? 1 : 0;
}
