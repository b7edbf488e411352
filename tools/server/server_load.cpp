// The load run of the reference ad server (a benchmark, not a test): the
// built quibex-server as a process, and N clients at once (default 500),
// each making a zone request, a file request and a report on connections
// of their own, as the engine does. It prints requests per second, the
// median and 99th-percentile reply time, the server's resident memory, the
// requests lost and the reports recorded.
//
// Usage: server_load [clients] [banner_bytes] [pause_ms]
//   pause_ms: the wait between connecting and sending (default 20, as the
//   engine's poll; 0 sends at once).
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "tools/server/report_store.h"
#include "tools/server/server_process.h"
#include "transport/passphrase_cipher.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPhrase[] = "load run pass phrase";
// Place i belongs to banner i: main writes the pairs into the zone file, and Client asks for them
// by index % 4.
const char* const kPlaces[] = {"DUNVIK_MAINZONE_PAIDGAME_BEFORE", "DUNVIK_MAINZONE_FREEGAME_BEFORE",
                               "DUNVIK_MAINZONE_PAIDGAME_AFTER", "DUNVIK_MAINZONE_FREEGAME_AFTER"};

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

// Written by one client thread and read by main after the joins, so it needs no lock. Each request
// ends up either in micros or in lost, which together make 3 for a finished client.
struct Result {
  std::vector<long long> micros;  // reply times of the answered requests
  int lost = 0;                   // requests without a correct reply
  Clock::time_point last_answer;  // when the last answered request ended
};

// Makes the three exchanges one after another; a lost one does not stop those that follow. The
// index picks the banner and makes the report id and display time differ between clients.
void Client(int index, std::uint16_t port, std::size_t banner_bytes, int pause_ms, Result* result) {
  ADE::Message zone(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  zone.zone = "DUNVIKCOMMON_MAINZONE";
  ADE::Message file(ADE::kFileKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  file.placeId = kPlaces[index % 4];
  file.contentName = "banner" + std::to_string(index % 4) + ".gif";
  ADE::Message report(ADE::kReportKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  // Adding to 100000 keeps the ids at one length: client 7 sends 2026122301100007.
  report.reportId = "2026122301" + std::to_string(100000 + index);
  report.sentTime = "2026.12.23 1:0:0";
  ADE::DisplayReport line;
  line.placeId = file.placeId;
  line.contentName = file.contentName;
  line.averageFraction = "0.9";
  line.averageSizeRatio = "0.61";
  line.displayTime = std::to_string(1000 + index);
  line.reportTime = report.sentTime;
  line.applicationId = "DUNVIKCOMMON";
  report.AppendDisplayReport(line);
  report.SetBlob2("client", 6);

  const ADE::Message* requests[] = {&zone, &file, &report};
  for (const ADE::Message* request : requests) {
    std::string reply;
    long long micros = 0;
    bool ok = AdServer::test::Exchange(port, Bytes(*request), &reply, 30000, pause_ms, &micros);
    if (ok) {
      // A finished exchange is not yet an answer. The reply must also fit its request: a zone with
      // four items, a file of exactly banner_bytes, or a report that repeats the id sent. Anything
      // else counts as lost.
      const ADE::Message m(reply.data(), static_cast<int>(reply.size()));
      if (request->kind == ADE::kZoneKind)
        ok = m.kind == ADE::kZoneKind && m.bannerItems.size() == 4;
      if (request->kind == ADE::kFileKind) ok = m.blob1.size() == banner_bytes;
      if (request->kind == ADE::kReportKind) ok = m.reportId == request->reportId;
    }
    if (ok) {
      result->micros.push_back(micros);
      result->last_answer = Clock::now();
    } else {
      ++result->lost;
    }
  }
}

// Takes its own copy, since it sorts. The rank is p times the count, capped at the last index: of
// 1500 values, 0.5 reads index 750 and 0.99 index 1485. No values give 0.
long long Percentile(std::vector<long long> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::size_t banner_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  const int pause_ms = argc > 3 ? std::atoi(argv[3]) : AdServer::test::kEnginePauseMs;
  struct rlimit limit;
  // Hundreds of clients hold sockets at once, so the soft limit on open files goes up to the hard
  // one. This comes before the server starts because a child process inherits the limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Both ends need the same phrase: this process takes it here, the server through Start.
  Transport::SetPassPhrase(kPhrase);
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char folder_template[] = "/tmp/quibex_load_XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 1;
  const std::string folder = folder_template;
  std::filesystem::create_directory(folder + "/banners");
  std::ofstream zone_file(folder + "/zone.ini");
  for (int i = 0; i < 4; ++i) {
    zone_file << "[banner]\nzone = DUNVIKCOMMON_MAINZONE\nplace = " << kPlaces[i]
              << "\ncontent = banner" << i << ".gif\nstart = -1d\nend = +365d\n";
    // The unnamed stream closes at the end of this statement, so each banner file is complete
    // before the server starts.
    std::ofstream(folder + "/banners/banner" + std::to_string(i) + ".gif", std::ios::binary)
        << std::string(banner_bytes, static_cast<char>('a' + i));
  }
  // Closed by hand because the stream lives until main returns, while the server reads the file
  // much sooner.
  zone_file.close();

  AdServer::test::ServerProcess server;
  std::string error;
  // Port 0 leaves the choice of a free port to the system; the clients learn it from
  // server.port().
  if (!server.Start(
          QUIBEX_SERVER_PATH,
          {"--port", "0", "--zone", folder + "/zone.ini", "--banners", folder + "/banners", "--db",
           folder + "/reports.db", "--max-connections", "8192"},
          kPhrase, folder + "/server.log", &error)) {
    std::fprintf(stderr, "server_load: %s\n", error.c_str());
    return 1;
  }
  const long idle_kib = server.ResidentKiB();

  // Full size from the start and never resized, because each thread keeps a pointer to its own
  // element.
  std::vector<Result> results(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  threads.reserve(static_cast<std::size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        // Holds the clients back until they have all been created, so thread creation stays out of
        // the measured time. The predicate also lets through a thread that gets here after
        // notify_all.
        go.wait(lock, [&] { return started; });
      }
      Client(i, server.port(), banner_bytes, pause_ms, &results[static_cast<std::size_t>(i)]);
    });
  }
  // Sample the server's memory while the clients run.
  std::atomic<bool> running{true};
  std::atomic<long> busiest_kib{0};
  // The only writer of busiest_kib, so reading it and storing the larger value need not be one
  // atomic step. A peak between two samples can be missed, which is why the peak figure is read
  // separately below.
  std::thread sampler([&] {
    while (running) {
      busiest_kib = std::max(busiest_kib.load(), server.ResidentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (auto& t : threads) t.join();
  // Taken before the sampler is joined, so that its last sleep does not count as client time.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  sampler.join();
  const long peak_kib = server.PeakResidentKiB();

  std::vector<long long> all;
  int lost = 0;
  Clock::time_point last_answer = start;
  for (const Result& r : results) {
    all.insert(all.end(), r.micros.begin(), r.micros.end());
    lost += r.lost;
    // A client that lost a request waited for the server's request timeout;
    // the rate is taken over the clients that did not.
    if (r.lost == 0) last_answer = std::max(last_answer, r.last_answer);
  }
  // Must cover the same clients as last_answer. If one of 500 clients loses a request, its two
  // other answers are left out and 499 * 3 = 1497 are counted.
  std::size_t answered_by_whole_clients = 0;
  for (const Result& r : results) {
    if (r.lost == 0) answered_by_whole_clients += r.micros.size();
  }
  const double answering = std::chrono::duration<double>(last_answer - start).count();
  const std::string log = server.Log();
  // Rests on the wording of the server's log: if that message changes, the count drops to 0
  // without an error.
  int unheard = 0;
  for (std::size_t at = log.find("no request within"); at != std::string::npos;
       at = log.find("no request within", at + 1)) {
    ++unheard;
  }
  // The server is stopped before its database is opened, so the counts read below are final.
  const int status = server.StopWith(SIGTERM);
  // The -1 stays when the database cannot be opened; it cannot equal the number of clients, so the
  // run then ends with status 1.
  std::int64_t messages = -1, displays = -1;
  auto store = AdServer::ReportStore::OpenForReading(folder + "/reports.db", &error);
  if (store != nullptr) store->CountsForTesting(&messages, &displays);
  store.reset();

  std::printf("clients                 %d (3 requests each, banner %zu bytes, pause %d ms)\n",
              clients, banner_bytes, pause_ms);
  std::printf("wall time               %.3f s (all clients started at once)\n", seconds);
  std::printf("requests answered       %zu of %d, lost %d\n", all.size(), 3 * clients, lost);
  std::printf(
      "requests per second     %.0f (%zu requests of the clients that lost none, in %.3f s)\n",
      static_cast<double>(answered_by_whole_clients) / answering, answered_by_whole_clients,
      answering);
  std::printf("reply time median       %.2f ms\n",
              static_cast<double>(Percentile(all, 0.5)) / 1000.0);
  std::printf("reply time p99          %.2f ms\n",
              static_cast<double>(Percentile(all, 0.99)) / 1000.0);
  std::printf("server resident memory  idle %ld KiB, highest sampled %ld KiB, peak %ld KiB\n",
              idle_kib, busiest_kib.load(), peak_kib);
  std::printf("reports recorded        %lld of %d (displays %lld)\n",
              static_cast<long long>(messages), clients, static_cast<long long>(displays));
  std::printf("server exit status      %d\n", status);
  std::printf("connections whose request the server never received: %d\n", unheard);
  // With an error code the removal does not throw, and a failed cleanup leaves the exit status
  // alone.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return lost == 0 && messages == clients && status == 0 ? 0 : 1;
}
