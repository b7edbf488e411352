// The load run of the reference ad server (a benchmark, not a test): the
// built quibex-server as a process, and N clients at once (default 500),
// each making a zone request, a file request and a report on connections
// of their own, as the engine does, from 16 loopback source addresses (so
// that the server's cap per peer address sees many peers). The reference,
// run in turn with the server in every repetition (QUIBEX_BENCH_REPETITIONS,
// default 9), is this program as a plain echo server process under the same
// load: one blocking thread a connection that sends back the frame it reads.
// Prints the result lines of tools/bench/bench_lines.h: requests per
// second, the median and 99th-percentile reply time, the highest resident
// memory and open descriptors sampled during the run. Exits non-zero when a
// request was lost or a report not recorded.
//
// Usage: server_load [clients] [banner_bytes] [pause_ms]
//   pause_ms: the wait between connecting and sending (default 20, as the
//   engine's poll; 0 sends at once).
//        server_load --echo CONNECTIONS
//   the plain echo server: serves that many connections, then exits.
//        server_load --plugins PORT PLUGINS REPORTS PAUSE_MS RUN ACKED_FILE PROGRESS_FILE
//   simulated plug-ins against a running server or balancer
//   (tools/bench/plugin_swarm.h), for scripts/cluster.sh.
//
// The PostgreSQL rows start a PostgreSQL server of their own once
// (server/store/testing/postgres_process.h) and, in every repetition, one or three
// instances on a fresh database behind HAProxy (balancer_process.h); they
// are left out, with a note, when PostgreSQL cannot be started.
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "cli/pass_phrase_source.h"
#include "platform/socket.h"
#include "server/store/report_store.h"
#include "server/store/testing/postgres_process.h"
#include "server/testing/server_process.h"
#include "tools/bench/balancer_process.h"
#include "tools/bench/bench_lines.h"
#include "tools/bench/plugin_swarm.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPhrase[] = "load run pass phrase";

// The clients come from this many loopback addresses (127.0.0.1 and up),
// as clients of many hosts do, so that the server's cap per peer address
// does not count them as one peer.
constexpr int kSourceAddresses = 16;

std::uint32_t SourceAddress(int client) {
  return 0x7F000001u + static_cast<std::uint32_t>(client % kSourceAddresses);
}

struct Result {
  std::vector<long long> micros;  // reply times of the answered requests
  int lost = 0;                   // requests without a correct reply
  Clock::time_point last_answer;  // when the last answered request ended
};

void Client(int index, std::uint16_t port, std::size_t banner_bytes, int pause_ms, bool echo,
            Result* result) {
  ADE::Message zone(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  zone.zone = "DUNVIKCOMMON_MAINZONE";
  ADE::Message file(ADE::kFileKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  file.placeId = bench::PlaceOf(index);
  file.contentName = "banner" + std::to_string(index % 4) + ".gif";
  ADE::Message report(ADE::kReportKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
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
  // Client data of its own, as every plug-in's host sends.
  const std::string client_data = "load client " + std::to_string(index);
  report.SetBlob2(client_data.data(), static_cast<int>(client_data.size()));

  const ADE::Message* requests[] = {&zone, &file, &report};
  for (const ADE::Message* request : requests) {
    std::string reply;
    long long micros = 0;
    bool ok = AdServer::test::Exchange(port, bench::Bytes(*request), &reply, 30000, pause_ms,
                                       &micros, SourceAddress(index));
    if (ok && echo) {
      ok = reply == bench::Bytes(*request);
    } else if (ok) {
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

long long Percentile(std::vector<long long> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

bool ReceiveAll(platform::Socket s, char* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    int error = 0;
    const int n = platform::SocketRecv(s, into + got, static_cast<int>(count - got), &error);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// One connection of the echo server: every frame goes back as it came.
void EchoConnection(platform::Socket s) {
  platform::SocketSetNoDelay(s);
  std::string frame(4, '\0');
  while (ReceiveAll(s, &frame[0], 4)) {
    const std::uint32_t length =
        static_cast<unsigned char>(frame[0]) | static_cast<unsigned char>(frame[1]) << 8 |
        static_cast<unsigned char>(frame[2]) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(frame[3])) << 24;
    if (length > (1u << 26)) break;
    frame.resize(4 + length);
    if (!ReceiveAll(s, &frame[4], length) || !AdServer::test::SendWhole(s, frame)) break;
    frame.resize(4);
  }
  platform::SocketClose(s);
}

// The reference server: says its port as quibex-server does, serves
// `connections` connections on threads of their own, joins them and ends.
int RunEcho(int connections) {
  platform::SocketStartup();
  platform::Socket listening = platform::SocketOpenTcp();
  if (listening == platform::kInvalidSocket || platform::SocketBindLoopback(listening, 0) != 0 ||
      platform::SocketListen(listening, 1024) != 0) {
    std::fprintf(stderr, "echo: cannot listen\n");
    return 1;
  }
  std::fprintf(stderr, "listening on port %u\n",
               static_cast<unsigned>(platform::SocketLocalPort(listening)));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(connections));
  for (int i = 0; i < connections; ++i) {
    int error = 0;
    const platform::Socket s = platform::SocketAccept(listening, &error);
    if (s == platform::kInvalidSocket) break;
    threads.emplace_back(EchoConnection, s);
  }
  for (auto& t : threads) t.join();
  platform::SocketClose(listening);
  return 0;
}

// What one load run measured.
struct Figures {
  double requests_per_second = 0;
  long long median_us = 0;
  long long p99_us = 0;
  long resident_kib = -1;
  int descriptors = -1;
  int lost = 0;
  int status = -1;
};

// `clients` clients at once against `port`, where `servers` answer (their
// memory and descriptors are sampled, summed); `echo` checks each reply for
// the request itself instead of the server's answer.
Figures Load(std::uint16_t port, const std::vector<AdServer::test::ServerProcess*>& servers,
             int clients, std::size_t banner_bytes, int pause_ms, bool echo) {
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
        go.wait(lock, [&] { return started; });
      }
      Client(i, port, banner_bytes, pause_ms, echo, &results[static_cast<std::size_t>(i)]);
    });
  }
  // Sample the server's memory and descriptors while the clients run.
  std::atomic<bool> running{true};
  std::atomic<long> busiest_kib{-1};
  std::atomic<int> most_descriptors{-1};
  std::thread sampler([&] {
    while (running) {
      long kib = 0;
      int descriptors = 0;
      for (const AdServer::test::ServerProcess* server : servers) {
        kib += server->ResidentKiB();
        descriptors += server->OpenDescriptors();
      }
      busiest_kib = std::max(busiest_kib.load(), kib);
      most_descriptors = std::max(most_descriptors.load(), descriptors);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (auto& t : threads) t.join();
  running = false;
  sampler.join();

  Figures f;
  std::vector<long long> all;
  Clock::time_point last_answer = start;
  std::size_t answered_by_whole_clients = 0;
  for (const Result& r : results) {
    all.insert(all.end(), r.micros.begin(), r.micros.end());
    f.lost += r.lost;
    // A client that lost a request waited for the server's request timeout;
    // the rate is taken over the clients that did not.
    if (r.lost == 0) {
      last_answer = std::max(last_answer, r.last_answer);
      answered_by_whole_clients += r.micros.size();
    }
  }
  const double answering = std::chrono::duration<double>(last_answer - start).count();
  f.requests_per_second =
      answering > 0 ? static_cast<double>(answered_by_whole_clients) / answering : 0;
  f.median_us = Percentile(all, 0.5);
  f.p99_us = Percentile(all, 0.99);
  f.resident_kib = busiest_kib;
  f.descriptors = most_descriptors;
  return f;
}

const char kServer[] = "quibex-server";
const char kEcho[] = "plain echo server";
const char kPostgresOne[] = "PostgreSQL, HAProxy, 1 instance";
const char kPostgresThree[] = "PostgreSQL, HAProxy, 3 instances";

enum class Kind { kSqlite, kEcho, kPostgres };
struct Subject {
  const char* name;
  std::vector<std::string> references;
  Kind kind;
  int instances;
};

// The PostgreSQL server of the run, started once; each run of a subject
// gets a database of its own.
class Cluster {
 public:
  bool Start() {
    if (!postgres_.Start(&error_)) return false;
    // The instances and this program find the password there.
    setenv("PGPASSFILE", postgres_.password_file().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    return true;
  }
  const std::string& error() const { return error_; }
  std::string NewDatabase(const std::string& name) {
    std::string error;
    if (!postgres_.CreateDatabase(name, &error)) {
      std::fprintf(stderr, "server_load: %s\n", error.c_str());
      return std::string();
    }
    return postgres_.Uri(name);
  }

 private:
  AdServer::test::PostgresProcess postgres_;
  std::string error_;
};

// One run of one subject; false when a request was lost, a report not
// recorded or a process did not stop cleanly.
bool RunSubject(const Subject& subject, int repetition, int clients, std::size_t banner_bytes,
                int pause_ms, const std::string& folder, Cluster* cluster, Figures* f) {
  std::string error;
  std::string db = folder + "/reports" + std::to_string(repetition) + ".db";
  if (subject.kind == Kind::kPostgres) {
    db = cluster->NewDatabase("load_" + std::to_string(repetition) + "_" +
                              std::to_string(subject.instances));
    if (db.empty()) return false;
  }
  std::vector<std::unique_ptr<AdServer::test::ServerProcess>> servers;
  std::vector<AdServer::test::ServerProcess*> sampled;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < subject.instances; ++i) {
    servers.push_back(std::make_unique<AdServer::test::ServerProcess>());
    AdServer::test::ServerProcess* server = servers.back().get();
    std::vector<std::string> args = {"--port",
                                     "0",
                                     "--zone",
                                     folder + "/zone.ini",
                                     "--banners",
                                     folder + "/banners",
                                     "--db",
                                     db,
                                     "--max-connections",
                                     "8192"};
    if (subject.kind == Kind::kPostgres) {
      // Behind the balancer every connection comes from its address: the
      // instances' own per-peer cap is off, the balancer limits each source.
      args.insert(args.end(), {"--max-connections-per-peer", "0"});
    }
    const bool up = subject.kind == Kind::kEcho
                        ? server->Start("/proc/self/exe", {"--echo", std::to_string(3 * clients)},
                                        kPhrase, folder + "/echo.log", &error)
                        : server->Start(QUIBEX_SERVER_PATH, args, kPhrase,
                                        folder + "/server" + std::to_string(i) + ".log", &error);
    if (!up) {
      std::fprintf(stderr, "server_load: %s\n", error.c_str());
      return false;
    }
    sampled.push_back(server);
    ports.push_back(server->port());
  }
  bench::BalancerProcess balancer;
  std::uint16_t port = ports[0];
  if (subject.kind == Kind::kPostgres) {
    // The per-source limit lets every client in, even all from one address.
    if (!balancer.Start(QUIBEX_HAPROXY_TEMPLATE, folder, ports, 4 * clients, &error)) {
      std::fprintf(stderr, "server_load: %s\n", error.c_str());
      return false;
    }
    port = balancer.port();
  }
  *f = Load(port, sampled, clients, banner_bytes, pause_ms, subject.kind == Kind::kEcho);
  balancer.Stop();
  bool ok = f->lost == 0;
  for (auto& server : servers) {
    const int status = server->StopWith(SIGTERM);
    // The echo may still be joining its threads when the signal comes.
    ok = ok && (status == 0 || (subject.kind == Kind::kEcho && status == 128 + SIGTERM));
  }
  if (!ok) std::fprintf(stderr, "server_load: %s lost %d requests\n", subject.name, f->lost);
  if (subject.kind == Kind::kEcho) return ok;
  std::int64_t messages = -1, displays = -1;
  auto store = AdServer::ReportStore::OpenForReading(db, &error);
  if (store != nullptr) store->CountsForTesting(&messages, &displays);
  if (messages != clients) {
    std::fprintf(stderr, "server_load: %s: %lld of %d reports recorded\n", subject.name,
                 static_cast<long long>(messages), clients);
    ok = false;
  }
  return ok;
}

// The simulated plug-ins of scripts/cluster.sh: --plugins PORT PLUGINS
// REPORTS PAUSE_MS RUN ACKNOWLEDGED_FILE PROGRESS_FILE, the pass phrase from
// QUIBEX_PASSPHRASE. Prints what was sent and acknowledged; exits non-zero
// when a report was not acknowledged.
int RunPlugins(char** argv) {
  bench::SwarmOptions options;
  options.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  options.plugins = std::max(1, std::atoi(argv[3]));
  options.reports = std::max(1, std::atoi(argv[4]));
  options.pause_ms = std::max(0, std::atoi(argv[5]));
  options.run = argv[6];
  options.acknowledged_file = argv[7];
  options.progress_file = argv[8];
  std::string phrase, error;
  if (!Cli::ReadPassPhrase("", &phrase, &error)) {
    std::fprintf(stderr, "server_load: %s\n", error.c_str());
    return 2;
  }
  Transport::SetPassPhrase(phrase);
  const auto start = Clock::now();
  const bench::SwarmCounts counts = bench::RunSwarm(options);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("plug-ins %d, zones answered %d, files answered %d\n", options.plugins, counts.zones,
              counts.files);
  std::printf("reports sent %d, sends %ld (resends %ld), acknowledged %d, in %.1f s\n",
              counts.reports, counts.attempts, counts.attempts - counts.reports,
              counts.acknowledged, seconds);
  return counts.acknowledged == counts.reports ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--echo") return RunEcho(std::atoi(argv[2]));
  if (argc == 9 && std::string(argv[1]) == "--plugins") return RunPlugins(argv);
  const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const std::size_t banner_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  const int pause_ms = argc > 3 ? std::atoi(argv[3]) : AdServer::test::kEnginePauseMs;
  const int repetitions = bench::Repetitions();
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  Transport::SetPassPhrase(kPhrase);
  char folder_template[] = "/tmp/quibex_load_XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 1;
  const std::string folder = folder_template;
  std::filesystem::create_directory(folder + "/banners");
  std::ofstream zone_file(folder + "/zone.ini");
  for (int i = 0; i < 4; ++i) {
    zone_file << "[banner]\nzone = DUNVIKCOMMON_MAINZONE\nplace = " << bench::PlaceOf(i)
              << "\ncontent = banner" << i << ".gif\nstart = -1d\nend = +365d\n";
    std::ofstream(folder + "/banners/banner" + std::to_string(i) + ".gif", std::ios::binary)
        << std::string(banner_bytes, static_cast<char>('a' + i));
  }
  zone_file.close();

  const std::string kase = std::to_string(clients) + " clients, 3 requests each";
  const char* const names[] = {"requests per second", "reply time median", "reply time p99",
                               "highest resident memory", "most open descriptors"};
  const char* const units[] = {"req/s", "ns", "ns", "KiB", "descriptors"};
  // The SQLite server against the echo; PostgreSQL behind HAProxy, with one
  // and with three instances, against the SQLite server.
  const std::vector<Subject> subjects = {
      {kServer, {kEcho}, Kind::kSqlite, 1},
      {kEcho, {}, Kind::kEcho, 1},
      {kPostgresOne, {kServer}, Kind::kPostgres, 1},
      {kPostgresThree, {kServer}, Kind::kPostgres, 3},
  };
  Cluster cluster;
  const bool clustered = cluster.Start();
  bool failed = false;
  // One unmeasured run first: the first load in this process pays for its
  // own start-up (every client thread's first allocation makes a heap arena
  // of its own, hundreds at once), which showed as 20 ms connects for
  // whichever subject came first.
  {
    Figures ignored;
    const Subject warm_up = {kEcho, {}, Kind::kEcho, 1};
    RunSubject(warm_up, -1, clients, banner_bytes, pause_ms, folder, &cluster, &ignored);
  }
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    // Every other repetition runs the subjects in the opposite order, so that
    // none is always the one that follows another's load.
    std::vector<Subject> order = subjects;
    if (repetition % 2 == 1) std::reverse(order.begin(), order.end());
    for (const Subject& subject : order) {
      if (subject.kind == Kind::kPostgres && !clustered) continue;
      Figures f;
      if (!RunSubject(subject, repetition, clients, banner_bytes, pause_ms, folder, &cluster, &f)) {
        failed = true;
      }
      const double values[] = {f.requests_per_second, 1000.0 * static_cast<double>(f.median_us),
                               1000.0 * static_cast<double>(f.p99_us),
                               static_cast<double>(f.resident_kib),
                               static_cast<double>(f.descriptors)};
      for (int i = 0; i < 5; ++i) {
        const bench::Measurement m{"server", std::string(names[i]), subject.name,
                                   subject.references};
        bench::PrintSample(m, units[i], repetition, values[i]);
      }
      std::fflush(stdout);
    }
  }
  if (!clustered) bench::PrintNote("server", "no PostgreSQL rows: " + cluster.error());
  bench::PrintNote("server",
                   "PostgreSQL rows: resident memory and descriptors are the instances' sum "
                   "(PostgreSQL and HAProxy not counted)");
  bench::PrintNote("server", "requests per second: higher is better, so a ratio below 1 is slower");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return failed ? 1 : 0;
}
