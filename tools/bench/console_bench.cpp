// The console's reads at an operator's scale: stores of 100,000, 1,000,000
// and 10,000,000 display report entries (50 places, 4 banners, 30 days up
// to now), on SQLite and on PostgreSQL, and the time of the reads behind
// each console endpoint for the default range (the last 24 hours) and whole
// 1-, 7- and 30-day ranges: /api/v1/summary and /charts/places.svg run the
// summaries, /api/v1/buckets and the time charts the bars, the page
// (/) the summaries, the bars and the places. Each is timed with the
// readers' raw-row statements of before the hourly roll-ups ("before") and
// with the server's ("after"); before is left out where it would pass
// --before-limit.
//
// The first 100,000 entries are written through the server's write path
// (ReportStore::Record, from 8 threads) and spread over the 30 days; larger
// stores copy those rows with shifted times, and the roll-ups and indexes
// are then made by the schema steps a store of version 3 goes through when
// the server starts (their time is printed too).
//
// With --fill sql every store is made at once by SQL in the server's latest
// schema instead (server/store/testing/busy_store.h: entries spread evenly
// over the days (--days), the roll-ups made from them by the schema steps' own
// statements), in a tenth of the time at 10,000,000 entries; only "after" is
// timed then.
//
// With --write-repetitions N it first measures the write path itself: the
// entries per second that 8 threads record into a fresh store (kWritten of
// them), with the schema's receive time indexes and with the narrow ones
// of schema version 3 in their place (the cost of the wider indexes),
// the two measured back to back in each of the N repetitions.
//
//   console_bench [--sizes 100000,1000000,10000000] [--backends sqlite,postgres]
//                 [--repetitions 5] [--before-limit 10000000] [--csv FILE]
//                 [--write-repetitions 0] [--days 30] [--fill copies|sql]
//
// --days N spreads the entries over the last N days instead of 30 (with
// --days 1 and 1,000,000 entries, the arrival rate of 30,000,000 over 30
// days: the default range's edges then hold that many more entries).
// A benchmark, not a test: it prints a table (median of the repetitions, in
// ms) and, with --csv, one line per measurement for the chart.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ade/message.h"
#include "server/store/display_queries.h"
#include "server/store/report_store.h"
#include "server/store/testing/busy_store.h"
#include "server/store/testing/postgres_process.h"
#include "server/store/testing/raw_row_queries.h"
#include "tests/support/test_folder.h"

namespace {

using AdServer::DisplayQueries;
using AdServer::kDayMs;
using AdServer::kHourMs;
using AdServer::QueryFailure;
using AdServer::TimeRange;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kWritten = 100000;  // entries through the write path
constexpr int kEntriesPerMessage = 4;
// How long before now the stores' entries spread over (--days, 30 unless
// told): fewer days give the arrival rate of a larger store.
std::int64_t g_span_ms = 30 * kDayMs;

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs SQL on a store of either backend.
class Sql {
 public:
  virtual ~Sql() = default;
  virtual bool Run(const std::string& sql) = 0;
};

class SqliteSql : public Sql {
 public:
  explicit SqliteSql(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~SqliteSql() override { sqlite3_close(db_); }
  bool Run(const std::string& sql) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::fprintf(stderr, "console_bench: %s\n", message != nullptr ? message : "?");
    sqlite3_free(message);
    return false;
  }

 private:
  sqlite3* db_ = nullptr;
};

class PostgresSql : public Sql {
 public:
  explicit PostgresSql(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {}
  ~PostgresSql() override { PQfinish(conn_); }
  bool Run(const std::string& sql) override {
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    std::fprintf(stderr, "console_bench: %s\n", PQerrorMessage(conn_));
    return false;
  }

 private:
  PGconn* conn_;
};

std::string Hex(std::int64_t value, int bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = bytes * 2 - 1; i >= 0; --i) hex += kDigits[(value >> (4 * i)) & 0xf];
  return hex;
}

// Writes kWritten entries through the write path.
bool WriteThroughTheStore(const std::string& location) {
  std::string error;
  auto store = AdServer::ReportStore::Open(location, &error);
  if (store == nullptr) {
    std::fprintf(stderr, "console_bench: %s\n", error.c_str());
    return false;
  }
  constexpr int kThreads = 8;
  constexpr std::int64_t kMessages = kWritten / kEntriesPerMessage;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) + 1);
      for (std::int64_t i = next++; i < kMessages; i = next++) {
        ADE::Message m(ADE::kReportKind, "", "APP", ADE::kProtocolVersion);
        m.reportId = std::to_string(i);
        for (int e = 0; e < kEntriesPerMessage; ++e) {
          ADE::DisplayReport r;
          r.placeId = "place-" + std::to_string(random() % 50);
          r.contentName = "banner-" + std::to_string(random() % 4) + ".gif";
          r.averageFraction = std::to_string(static_cast<double>(random() % 1000) / 1000.0);
          r.averageSizeRatio = std::to_string(static_cast<double>(random() % 2000) / 1000.0);
          r.displayTime = std::to_string(1000 + random() % 60000);
          r.reportTime = "2027.1.2 3:4:5";
          r.applicationId = "APP";
          m.AppendDisplayReport(r);
        }
        std::string bytes;
        m.SerializeTo(bytes);
        if (store->Record(bytes, m, "127.0.0.1") != AdServer::RecordResult::kRecorded) {
          failed = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return !failed;
}

// Makes the store at `location` one of `entries` entries over the days
// before `end_ms` (g_span_ms), at schema version 3 (no roll-ups, the plain time
// indexes), as a store written by servers before the roll-ups.
bool Build(const std::string& location, bool postgres, std::int64_t entries, std::int64_t end_ms) {
  if (!WriteThroughTheStore(location)) return false;
  std::unique_ptr<Sql> sql;
  if (postgres) {
    sql = std::make_unique<PostgresSql>(location);
  } else {
    sql = std::make_unique<SqliteSql>(location);
  }
  const std::string start = std::to_string(end_ms - g_span_ms);
  const std::string span = std::to_string(g_span_ms);
  const std::string random_ms =
      postgres ? "floor(random() * " + span + ")::bigint" : "abs(random() % " + span + ")";
  if (!sql->Run("DROP INDEX displays_by_received; DROP INDEX displays_by_place_received;"
                " DROP TABLE display_hours; DROP TABLE display_days; DROP TABLE display_slots;"
                "UPDATE displays SET received_ms = " +
                start + " + " + random_ms)) {
    return false;
  }
  const std::int64_t copies = entries / kWritten - 1;
  const std::string blob_open = postgres ? "'\\x" : "X'";
  const std::string blob_close = postgres ? "'::bytea" : "'";
  for (std::int64_t k = 1; k <= copies; ++k) {
    std::string suffix = blob_open;
    suffix += Hex(k, 2);
    suffix += blob_close;
    // Shifted by k times a prime number of seconds, within the 30 days.
    std::string shifted = start;
    shifted += " + (received_ms - ";
    shifted += start;
    shifted += " + ";
    shifted += std::to_string(k * 7919 * 1000);
    shifted += ") % ";
    shifted += span;
    std::string copy = "BEGIN; INSERT INTO report_messages SELECT digest || ";
    copy += suffix;
    copy +=
        ", report_id, sent_time, application_id, peer, received_at, client_data"
        " FROM report_messages WHERE length(digest) = 32;"
        "INSERT INTO displays SELECT digest || ";
    copy += suffix;
    copy +=
        ", position, place_id, content_name, average_fraction, average_size_ratio,"
        " display_time, report_time, application_id, display_ms, fraction, size_ratio, valid, ";
    copy += shifted;
    copy += " FROM displays WHERE length(digest) = 32; COMMIT";
    if (!sql->Run(copy)) {
      return false;
    }
  }
  // VACUUM runs outside a transaction: a statement of its own.
  return sql->Run(
             "CREATE INDEX displays_by_received ON displays(received_ms);"
             "CREATE INDEX displays_by_place_received ON displays(place_id, received_ms);"
             "UPDATE schema_version SET version = 3") &&
         sql->Run(postgres ? "VACUUM ANALYZE displays" : "ANALYZE");
}

const char kNarrowIndexes[] =
    "DROP INDEX displays_by_received; DROP INDEX displays_by_place_received;"
    "CREATE INDEX displays_by_received ON displays(received_ms);"
    "CREATE INDEX displays_by_place_received ON displays(place_id, received_ms)";

// Entries per second through the write path into the fresh store at
// `location`, with step 3's narrow receive time indexes when `narrow`; -1
// on a failure.
double WriteRate(const std::string& location, bool postgres, bool narrow) {
  std::string error;
  if (AdServer::ReportStore::Open(location, &error) == nullptr) {
    std::fprintf(stderr, "console_bench: %s\n", error.c_str());
    return -1;
  }
  if (narrow) {
    std::unique_ptr<Sql> sql;
    if (postgres) {
      sql = std::make_unique<PostgresSql>(location);
    } else {
      sql = std::make_unique<SqliteSql>(location);
    }
    if (!sql->Run(kNarrowIndexes)) return -1;
  }
  const auto start = Clock::now();
  if (!WriteThroughTheStore(location)) return -1;
  return static_cast<double>(kWritten) / (MsSince(start) / 1000);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The write path's rates with the wide and the narrow indexes, paired per
// repetition, as table rows: the median and range of each, and of their
// ratio.
void MeasureWrites(const std::string& backend, int repetitions,
                   const std::function<std::string(int, bool)>& fresh_location,
                   const std::function<void(const std::string&)>& drop) {
  std::vector<double> wide, narrow, ratio;
  for (int r = 0; r < repetitions; ++r) {
    // Alternating which goes first.
    for (int i = 0; i < 2; ++i) {
      const bool is_narrow = (i + r) % 2 == 1;
      const std::string location = fresh_location(r, is_narrow);
      if (location.empty()) return;
      const double rate = WriteRate(location, backend == "postgres", is_narrow);
      drop(location);
      if (rate < 0) return;
      (is_narrow ? narrow : wide).push_back(rate);
    }
    ratio.push_back(wide.back() / narrow.back());
  }
  const auto row = [&](const char* name, const std::vector<double>& v, int digits,
                       const char* unit) {
    std::printf("| %s | %s | %.*f%s (%.*f–%.*f) |\n", backend.c_str(), name, digits, Median(v),
                unit, digits, *std::min_element(v.begin(), v.end()), digits,
                *std::max_element(v.begin(), v.end()));
  };
  row("covering indexes (the schema's)", wide, 0, " entries/s");
  row("narrow indexes (schema version 3's)", narrow, 0, " entries/s");
  row("covering / narrow, paired", ratio, 2, "");
  std::fflush(stdout);
}

struct Range {
  const char* name;
  TimeRange range;
};

// Milliseconds of one read, the median of `repetitions`; -1 when it fails.
double Time(int repetitions, const std::function<bool()>& read) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    if (!read()) return -1;
    times.push_back(MsSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Reads {
  double summary = 0, buckets = 0, places = 0;
  double page() const {
    return summary < 0 || buckets < 0 || places < 0 ? -1 : summary + buckets + places;
  }
};

Reads TimeReads(DisplayQueries* queries, const TimeRange& range, int repetitions) {
  std::string error;
  const std::int64_t bucket = range.to_ms - range.from_ms <= 7 * kDayMs ? kHourMs : kDayMs;
  Reads reads;
  reads.summary = Time(repetitions, [&] {
    std::vector<AdServer::DisplaySummary> rows;
    bool truncated = false;
    return queries->Summaries(range, "", 5000, &rows, &truncated, &error) == QueryFailure::kNone;
  });
  reads.buckets = Time(repetitions, [&] {
    std::vector<AdServer::TimeBucket> bars;
    return queries->Buckets(range, "", bucket, &bars, &error) == QueryFailure::kNone;
  });
  reads.places = Time(repetitions, [&] {
    std::vector<std::string> places;
    return queries->Places(range, 1000, &places, &error) == QueryFailure::kNone;
  });
  return reads;
}

std::string Cell(double ms) {
  if (ms < 0) return "—";
  char text[32];
  std::snprintf(text, sizeof text, ms < 10 ? "%.2f" : "%.0f", ms);
  return text;
}

// The ranges: the default (the last 24 hours up to now) and whole days
// before today.
std::vector<Range> Ranges(std::int64_t now_ms) {
  const std::int64_t midnight = now_ms / kDayMs * kDayMs;
  return {{"24 h (default)", {now_ms - kDayMs, now_ms}},
          {"1 d", {midnight - kDayMs, midnight}},
          {"7 d", {midnight - 7 * kDayMs, midnight}},
          {"30 d", {midnight - 30 * kDayMs, midnight}}};
}

std::int64_t NowMs() {
  static const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
  return now;
}

// Times every range's reads with `queries`: a table row each, and CSV lines.
void Measure(DisplayQueries* queries, const char* version, const std::string& backend,
             const std::string& entries, int repetitions, FILE* csv) {
  for (const Range& r : Ranges(NowMs())) {
    const Reads reads = TimeReads(queries, r.range, repetitions);
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", backend.c_str(), entries.c_str(),
                r.name, version, Cell(reads.summary).c_str(), Cell(reads.buckets).c_str(),
                Cell(reads.places).c_str(), Cell(reads.page()).c_str());
    std::fflush(stdout);
    if (csv == nullptr) continue;
    const std::pair<const char*, double> figures[] = {
        {"summary", reads.summary}, {"buckets", reads.buckets}, {"page", reads.page()}};
    for (const auto& [endpoint, ms] : figures) {
      std::fprintf(csv, "%s,%s,%s,%s,%s,%.3f\n", backend.c_str(), entries.c_str(), r.name, endpoint,
                   version, ms);
    }
  }
}

// Times the server's reads on the store at `location`.
void MeasureAfter(const std::string& location, const std::string& backend,
                  const std::string& entries, int repetitions, FILE* csv) {
  std::string error;
  auto queries = AdServer::OpenDisplayQueries(location, std::chrono::seconds(600), &error);
  if (queries == nullptr) {
    std::fprintf(stderr, "console_bench: %s\n", error.c_str());
    return;
  }
  Measure(queries.get(), "after", backend, entries, repetitions, csv);
}

// Makes the store at `location` one of `entries` entries spread evenly over
// the days before `end_ms` (g_span_ms), by SQL, at the latest schema version.
bool MakeTheStoreBySql(const std::string& location, std::int64_t entries, std::int64_t end_ms,
                       std::string* error) {
  AdServer::test::BusyStore shape;
  shape.messages = entries / kEntriesPerMessage;
  shape.from_ms = end_ms - g_span_ms;
  shape.to_ms = end_ms;
  return AdServer::test::MakeBusyStore(location, shape, error);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes = {"100000", "1000000", "10000000"};
  std::vector<std::string> backends = {"sqlite", "postgres"};
  int repetitions = 5;
  std::int64_t before_limit = 1000000;
  std::string csv_path;
  int write_repetitions = 0;
  bool sql_fill = false;
  // An option it does not know stops it before it builds stores of many
  // gigabytes on the defaults.
  const char* const usage =
      "usage: console_bench [--sizes N,N,...] [--backends sqlite,postgres] [--repetitions N]\n"
      "                     [--before-limit N] [--csv FILE] [--write-repetitions N]\n"
      "                     [--days N] [--fill sql|copies]\n";
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "console_bench: %s needs a value\n%s", name.c_str(), usage);
      return 2;
    }
    const std::string value = argv[i + 1];
    if (name == "--sizes")
      sizes = Split(value);
    else if (name == "--backends")
      backends = Split(value);
    else if (name == "--repetitions")
      repetitions = std::stoi(value);
    else if (name == "--before-limit")
      before_limit = std::stoll(value);
    else if (name == "--csv")
      csv_path = value;
    else if (name == "--write-repetitions")
      write_repetitions = std::stoi(value);
    else if (name == "--days")
      g_span_ms = std::stoll(value) * kDayMs;
    else if (name == "--fill" && (value == "sql" || value == "copies"))
      sql_fill = value == "sql";
    else {
      std::fprintf(stderr, "console_bench: unknown option or value: %s %s\n%s", name.c_str(),
                   value.c_str(), usage);
      return 2;
    }
  }
  FILE* csv = csv_path.empty() ? nullptr : std::fopen(csv_path.c_str(), "w");
  if (csv != nullptr) std::fprintf(csv, "backend,entries,range,endpoint,version,ms\n");
  const std::int64_t now_ms = NowMs();
  AdServer::test::PostgresProcess postgres;
  bool postgres_started = false;
  const auto start_postgres = [&] {
    if (postgres_started) return true;
    std::string error;
    if (!postgres.Start(&error)) {
      std::fprintf(stderr, "console_bench: PostgreSQL: %s\n", error.c_str());
      return false;
    }
    setenv("PGPASSFILE", postgres.password_file().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    postgres_started = true;
    return true;
  };
  QuibexTest::TestFolder folder;
  if (write_repetitions > 0) {
    std::printf(
        "| backend | the write path (%lld entries, 8 threads) | median (range) |\n|---|---|---|\n",
        static_cast<long long>(kWritten));
    for (const std::string& backend : backends) {
      if (backend == "postgres") {
        if (!start_postgres()) continue;
        MeasureWrites(
            backend, write_repetitions,
            [&](int r, bool narrow) {
              const std::string name =
                  "write_" + std::to_string(r) + (narrow ? "_narrow" : "_wide");
              std::string error;
              if (!postgres.CreateDatabase(name, &error)) {
                std::fprintf(stderr, "console_bench: %s\n", error.c_str());
                return std::string();
              }
              return postgres.Uri(name);
            },
            [&](const std::string& location) {
              PostgresSql admin(postgres.Uri("postgres"));
              admin.Run("DROP DATABASE " + location.substr(location.rfind('/') + 1));
            });
      } else {
        MeasureWrites(
            backend, write_repetitions,
            [&](int r, bool narrow) {
              return folder.File("write_" + std::to_string(r) + (narrow ? "_narrow" : "_wide") +
                                 ".db");
            },
            [](const std::string& location) {
              for (const char* suffix : {"", "-wal", "-shm"}) {
                std::remove((location + suffix).c_str());
              }
            });
      }
    }
    std::printf("\n");
  }
  if (sizes.empty()) {
    if (csv != nullptr) std::fclose(csv);
    return 0;
  }
  std::printf(
      "| backend | entries | range | version | summary, places.svg | buckets, time charts"
      " | places | / (all three) |\n|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (const std::string& backend : backends) {
    const bool pg = backend == "postgres";
    if (pg && !start_postgres()) continue;
    for (const std::string& size_text : sizes) {
      const std::int64_t entries = std::stoll(size_text);
      std::string location;
      if (pg) {
        const std::string name = "console_" + size_text;
        std::string error;
        if (!postgres.CreateDatabase(name, &error)) {
          std::fprintf(stderr, "console_bench: %s\n", error.c_str());
          continue;
        }
        location = postgres.Uri(name);
      } else {
        location = folder.File("console_" + size_text + ".db");
      }
      const auto build_start = Clock::now();
      if (sql_fill) {
        std::string error;
        if (!MakeTheStoreBySql(location, entries, now_ms, &error)) {
          std::fprintf(stderr, "console_bench: %s\n", error.c_str());
          continue;
        }
        std::fprintf(stderr, "console_bench: %s %s entries: made by SQL in %.1f s\n",
                     backend.c_str(), size_text.c_str(), MsSince(build_start) / 1000);
        MeasureAfter(location, backend, size_text, repetitions, csv);
        if (!pg) std::remove(location.c_str());
        continue;
      }
      if (!Build(location, pg, entries, now_ms)) continue;
      const double build_ms = MsSince(build_start);
      std::string error;
      // Before: the raw-row reads, on the store as version 3 left it.
      if (entries <= before_limit) {
        auto raw = AdServer::test::OpenRawRowQueries(location, std::chrono::seconds(600), &error);
        if (raw != nullptr) Measure(raw.get(), "before", backend, size_text, repetitions, csv);
      }
      // The schema steps 4 to 8, as the server runs them at its start.
      const auto migrate_start = Clock::now();
      std::vector<std::string> applied;
      auto store = AdServer::ReportStore::Open(location, &error, &applied);
      const double migrate_ms = MsSince(migrate_start);
      if (store == nullptr) {
        std::fprintf(stderr, "console_bench: %s\n", error.c_str());
        continue;
      }
      store.reset();
      for (const std::string& line : applied) {
        std::fprintf(stderr, "console_bench: %s %s entries: %s\n", backend.c_str(),
                     size_text.c_str(), line.c_str());
      }
      if (pg) {
        PostgresSql vacuum(location);
        vacuum.Run("VACUUM ANALYZE displays");
        vacuum.Run("VACUUM ANALYZE display_hours");
        vacuum.Run("VACUUM ANALYZE display_days");
        vacuum.Run("VACUUM ANALYZE display_slots");
      }
      MeasureAfter(location, backend, size_text, repetitions, csv);
      std::fprintf(stderr,
                   "console_bench: %s %s entries: built in %.1f s, schema steps 4-8 in %.1f s\n",
                   backend.c_str(), size_text.c_str(), build_ms / 1000, migrate_ms / 1000);
      if (!pg) std::remove(location.c_str());
    }
  }
  if (csv != nullptr) std::fclose(csv);
  return 0;
}
