// The console's default page in headless Chromium on an operator's busy
// day: a store of 3,000,000 entries (50 places, 4 banners) received in the
// last 24 hours, made by SQL in the store's own schema
// (server/store/testing/busy_store.h), and beside it an empty store as the
// reference, each served by the built quibex-server with its console on
// loopback. tools/bench/console_page.py loads both pages, times the
// navigation until the headline figures show, the page's refresh and each
// endpoint of the default range, paired per repetition, and prints the
// table.
//
//   console_page_bench [--entries 3000000] [--backends sqlite,postgres]
//                      [--repetitions 7] [--days 1]
//
// With --days N above 1 the entries are spread over the N days up to now
// instead, the headline is checked only for its places and left-out
// entries, and the endpoints are timed for whole 1-, 7- and 30-day ranges
// too.
//
// A benchmark, not a test: it prints the store's build time on standard
// error and the table on standard output; the exit status is non-zero when
// a store, a server or the browser failed.
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ade/text_utilities.h"
#include "server/console/console_numbers.h"
#include "server/store/display_queries.h"
#include "server/store/report_store.h"
#include "server/store/testing/busy_store.h"
#include "server/store/testing/postgres_process.h"
#include "server/testing/server_process.h"
#include "tests/support/test_folder.h"

namespace {

using AdServer::kDayMs;
using AdServer::kHourMs;
using Clock = std::chrono::steady_clock;

constexpr const char kPhrase[] = "console page bench phrase";

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The headline of a store of `entries` busy-store entries over `places`.
nlohmann::json Headline(std::int64_t entries, std::int64_t places) {
  std::int64_t display_ms = 0;
  for (std::int64_t k = 0; k < entries; ++k) display_ms += AdServer::test::BusyStoreDisplayMs(k);
  return {{"figure-impressions", AdServer::CountText(entries)},
          {"figure-display-time", AdServer::DurationText(display_ms)},
          {"figure-reports", AdServer::CountText(entries)},
          {"figure-places", AdServer::CountText(entries == 0 ? 0 : places)},
          {"figure-left-out", "0"}};
}

// The UTC date of `ms` as the console's range parameters take it.
std::string DateText(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm civil{};
  gmtime_r(&seconds, &civil);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &civil);
  return text;
}

// The whole days before today: yesterday, the last 7 and the last 30.
nlohmann::json WholeDayRanges(std::int64_t now_ms) {
  const std::int64_t yesterday = now_ms / kDayMs * kDayMs - kDayMs;
  nlohmann::json ranges = nlohmann::json::array();
  for (const int days : {1, 7, 30}) {
    ranges.push_back({{"name", std::to_string(days) + " d"},
                      {"query", "from=" + DateText(yesterday - (days - 1) * kDayMs) +
                                    "&to=" + DateText(yesterday)}});
  }
  return ranges;
}

// The server on `db` with its console on an ephemeral loopback port; the
// console's address, or empty with `*error`.
std::string StartConsole(AdServer::test::ServerProcess* server, const std::string& db,
                         const std::string& log, std::string* error) {
  // The page's own timer stays out of the way: the script asks for the
  // refreshes it times.
  if (!server->Start(QUIBEX_SERVER_PATH,
                     {"--port", "0", "--db", db, "--http", "127.0.0.1:0", "--http-refresh", "3600",
                      "--log-requests", "off"},
                     kPhrase, log, error)) {
    return std::string();
  }
  std::smatch match;
  const std::string text = server->Log();
  if (!std::regex_search(text, match, std::regex("console on (http://[0-9.]+:[0-9]+/)"))) {
    *error = "no console line in\n" + text;
    return std::string();
  }
  return match[1];
}

// Makes both stores of `backend`, serves them and runs the browser's
// measurement; false on a failure.
bool MeasureBackend(const std::string& backend, std::int64_t entries, int days, int repetitions,
                    const QuibexTest::TestFolder& folder,
                    AdServer::test::PostgresProcess* postgres) {
  std::string error;
  std::string busy = folder.File(backend + "_busy.db");
  std::string empty = folder.File(backend + "_empty.db");
  if (backend == "postgres") {
    if (!postgres->CreateDatabase("page_busy", &error) ||
        !postgres->CreateDatabase("page_empty", &error)) {
      std::fprintf(stderr, "console_page_bench: %s\n", error.c_str());
      return false;
    }
    busy = postgres->Uri("page_busy");
    empty = postgres->Uri("page_empty");
  }
  AdServer::test::BusyStore shape;
  shape.messages = entries / 4;
  const std::int64_t now = NowMs();
  // Every entry within the last 24 hours, and within the console's default
  // range (the 24 hours up to the end of the current hour), for the hour
  // after the store is made.
  shape.from_ms = days > 1 ? now - days * kDayMs : now - 23 * kHourMs;
  shape.to_ms = now - 60000;
  const auto started = Clock::now();
  if (!AdServer::test::MakeBusyStore(busy, shape, &error) ||
      AdServer::ReportStore::Open(empty, &error) == nullptr) {
    std::fprintf(stderr, "console_page_bench: %s\n", error.c_str());
    return false;
  }
  std::fprintf(stderr, "console_page_bench: %s store of %lld entries made in %.1f s\n",
               backend.c_str(), static_cast<long long>(shape.messages) * 4,
               std::chrono::duration<double>(Clock::now() - started).count());
  AdServer::test::ServerProcess busy_server, empty_server;
  const std::string busy_url =
      StartConsole(&busy_server, busy, folder.File(backend + "_busy.log"), &error);
  const std::string empty_url =
      busy_url.empty()
          ? std::string()
          : StartConsole(&empty_server, empty, folder.File(backend + "_empty.log"), &error);
  if (empty_url.empty()) {
    std::fprintf(stderr, "console_page_bench: %s\n", error.c_str());
    return false;
  }
  char label[64];
  std::snprintf(label, sizeof label, "%.1f M entries in %s",
                static_cast<double>(shape.messages) * 4 / 1e6,
                days > 1 ? (std::to_string(days) + " d").c_str() : "24 h");
  nlohmann::json headline = Headline(shape.messages * 4, 50);
  // Of a longer store only part is in the default range.
  if (days > 1) headline = {{"figure-places", "50"}, {"figure-left-out", "0"}};
  nlohmann::json expect = {
      {"backend", backend},
      {"repetitions", repetitions},
      {"busy", {{"url", busy_url}, {"label", label}, {"headline", headline}}},
      {"empty", {{"url", empty_url}, {"label", "empty store"}, {"headline", Headline(0, 50)}}}};
  if (days > 1) expect["ranges"] = WholeDayRanges(now);
  const std::string expect_file = folder.File(backend + "_expect.json");
  std::ofstream(expect_file, std::ios::binary) << expect.dump();
  std::fflush(stdout);
  const std::string command =
      std::string("/usr/bin/python3 ") + QUIBEX_CONSOLE_PAGE_SCRIPT + " '" + expect_file + "'";
  const int status = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe)
  const int busy_stop = busy_server.StopWith(SIGTERM);
  const int empty_stop = empty_server.StopWith(SIGTERM);
  if (status != 0 || busy_stop != 0 || empty_stop != 0) {
    std::fprintf(stderr, "console_page_bench: %s: the browser's run ended with %d\n%s%s",
                 backend.c_str(), status, busy_server.Log().c_str(), empty_server.Log().c_str());
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  std::int64_t entries = 3000000;
  std::vector<std::string> backends = {"sqlite", "postgres"};
  int repetitions = 7;
  int days = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--entries") {
      entries = std::stoll(value);
    } else if (name == "--backends") {
      backends = ADE::SplitText(value, ',');
    } else if (name == "--repetitions") {
      repetitions = std::stoi(value);
    } else if (name == "--days") {
      days = std::stoi(value);
    } else {
      std::fprintf(stderr, "console_page_bench: unknown option %s\n", name.c_str());
      return 2;
    }
  }
  QuibexTest::TestFolder folder;
  AdServer::test::PostgresProcess postgres;
  bool ok = true;
  for (const std::string& backend : backends) {
    if (backend == "postgres") {
      std::string error;
      if (!postgres.Start(&error)) {
        std::fprintf(stderr, "console_page_bench: PostgreSQL: %s\n", error.c_str());
        ok = false;
        continue;
      }
      // The servers, children of this process, read it too.
      setenv("PGPASSFILE", postgres.password_file().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
    ok = MeasureBackend(backend, entries, days, repetitions, folder, &postgres) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A bad number in an option, or the expectations' JSON failing.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "console_page_bench: %s\n", e.what());
    return 2;
  }
}
