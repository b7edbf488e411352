// The load run of the reference ad server (a benchmark, not a test): the
// built quibex-server as a process against the fastest plain program doing
// the same work, a plain ad server on epoll with one thread per processor
// that decrypts, parses and answers the same requests with the same replies
// and appends each report to a file with fdatasync
// (tools/bench/epoll_ad_server.h); and against two echo servers that only
// send each frame back, so skip the cipher, the messages, the banner replies
// and the disk: an epoll echo with one thread per processor
// (tools/bench/epoll_echo.h), and the plain blocking echo with one thread a
// connection. They run in turn in every repetition (QUIBEX_BENCH_REPETITIONS,
// default 9) in an order that alternates. The load is event-driven
// (tools/bench/event_load.h): 500 and 4,000 clients at once, each making
// rounds of a zone request, a file request (a 20,000-byte banner, one of
// four) and a report, every request on a connection of its own as the engine
// makes them, with no pause before sending, from 16 loopback source
// addresses (so that the server's cap per peer address sees many peers).
// The request mix is a third each; the store is SQLite in WAL mode with
// synchronous=FULL, reports committed in batches.
//
// The servers run on processors of their own and the load on others
// (sched_setaffinity, as taskset does): half the processors this program may
// use, at most QUIBEX_BENCH_SERVER_PROCESSORS (default 4), for the servers,
// as many loop or echo threads as they have, and up to twice that for the
// load. On fewer than 4 processors nothing is measured and each compared row
// says "skipped: needs 4 processors".
//
// Prints the result lines of tools/bench/bench_lines.h: requests per second,
// median and 99th-percentile reply time (connect to whole reply), the
// servers' processor time per 1,000 requests (utime + stime from /proc,
// every thread), the highest resident memory and open descriptors sampled
// during the run, and the load's own processor use. Exits non-zero when a
// request was lost or a report not recorded.
//
// Usage: server_load [clients rounds]
//   one case only; without arguments 500 clients x 20 rounds and 4,000 x 4.
//        server_load --echo CONNECTIONS
//   the plain echo server: serves that many connections, then exits.
//        server_load --epoll-echo THREADS
//   the epoll echo server, until it is ended.
//        server_load --epoll-ad THREADS FOLDER
//   the plain epoll ad server on the zone file and banners of FOLDER, with
//   the pass phrase from QUIBEX_PASSPHRASE, until it is ended.
//        server_load --cluster
//   the scaling run of scripts/bench.sh's cluster group (RunScaling below):
//   reports back to back against one SQLite server and one, two and three
//   PostgreSQL instances behind HAProxy and without it, each on processors
//   of its own.
//        server_load --plugins PORT PLUGINS REPORTS PAUSE_MS RUN ACKED_FILE PROGRESS_FILE
//   simulated plug-ins against a running server or balancer
//   (tools/bench/plugin_swarm.h), for scripts/cluster.sh.
//
// QUIBEX_BENCH_SERVER names another quibex-server program to measure in
// place of the one built beside this program.
//
// The PostgreSQL rows (500 clients only; none when QUIBEX_BENCH_NO_POSTGRES
// is set) start a PostgreSQL server of their own once (server/store/testing/postgres_process.h)
// and, in every repetition, one or three instances on a fresh database behind HAProxy
// (balancer_process.h); they are left out, with a note, when PostgreSQL
// cannot be started.
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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
#include "tools/bench/epoll_ad_server.h"
#include "tools/bench/epoll_echo.h"
#include "tools/bench/event_load.h"
#include "tools/bench/plugin_swarm.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kPhrase[] = "load run pass phrase";

constexpr int kBannerBytes = 20000;
// Pending connections every subject asks for: 4,000 clients connect at once,
// and with quibex-server's default (1,024) every subject's p99 is the
// second a dropped SYN waits for its resend.
constexpr int kBacklog = 4096;

// The three requests of one round of client `index`.
std::vector<ADE::Message> Round(int index, int round) {
  ADE::Message zone(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  zone.zone = "DUNVIKCOMMON_MAINZONE";
  ADE::Message file(ADE::kFileKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  file.placeId = bench::PlaceOf(index);
  file.contentName = "banner" + std::to_string(index % 4) + ".gif";
  ADE::Message report(ADE::kReportKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  char id[32];
  std::snprintf(id, sizeof id, "20261223%05d%04d", index, round);
  report.reportId = id;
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
  return {zone, file, report};
}

std::string Frame(const ADE::Message& m) {
  const std::string plain = bench::Bytes(m);
  Transport::CipherBuffer body =
      Transport::EncryptBuffer(plain.data(), static_cast<int>(plain.size()));
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((plain.size() >> (8 * i)) & 0xFF);
  if (body != nullptr) frame.append(reinterpret_cast<const char*>(body.get()), plain.size());
  return frame;
}

// The requests of every client (their messages, to check the replies) and
// their frames, built before the run.
struct Requests {
  std::vector<std::vector<ADE::Message>> messages;
  std::vector<std::vector<std::string>> frames;
};

// `reports_only`: each round only its report.
Requests BuildRequests(int clients, int rounds, bool reports_only) {
  Requests r;
  for (int c = 0; c < clients; ++c) {
    r.messages.emplace_back();
    r.frames.emplace_back();
    for (int round = 0; round < rounds; ++round) {
      for (const ADE::Message& m : Round(c, round)) {
        if (reports_only && m.kind != ADE::kReportKind) continue;
        r.messages.back().push_back(m);
        r.frames.back().push_back(Frame(m));
      }
    }
  }
  return r;
}

// True when the whole frame `reply` is the server's answer to `request`.
bool Answers(const ADE::Message& request, const std::string& reply) {
  if (reply.size() < 4) return false;
  const int length = static_cast<int>(reply.size() - 4);
  Transport::CipherBuffer plain = Transport::DecryptBuffer(reply.data() + 4, length);
  if (plain == nullptr) return false;
  const ADE::Message m(reinterpret_cast<const char*>(plain.get()), length);
  if (request.kind == ADE::kZoneKind) return m.kind == ADE::kZoneKind && m.bannerItems.size() == 4;
  if (request.kind == ADE::kFileKind) return m.blob1.size() == kBannerBytes;
  return m.reportId == request.reportId;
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
void EchoConnection(platform::Socket s, std::atomic<bool>* done) {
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
  *done = true;
}

// A connection's thread and whether it has ended.
struct EchoThread {
  std::unique_ptr<std::atomic<bool>> done = std::make_unique<std::atomic<bool>>(false);
  std::thread thread;
};

// The reference server: says its port as quibex-server does, serves
// `connections` connections on threads of their own, joins them and ends.
// Ended threads are joined as it goes, so that tens of thousands of
// connections do not keep as many stacks.
int RunEcho(int connections) {
  platform::SocketStartup();
  platform::Socket listening = platform::SocketOpenTcp();
  if (listening == platform::kInvalidSocket || platform::SocketBindLoopback(listening, 0) != 0 ||
      platform::SocketListen(listening, kBacklog) != 0) {
    std::fprintf(stderr, "echo: cannot listen\n");
    return 1;
  }
  std::fprintf(stderr, "listening on port %u\n",
               static_cast<unsigned>(platform::SocketLocalPort(listening)));
  std::vector<EchoThread> threads;
  for (int i = 0; i < connections; ++i) {
    int error = 0;
    const platform::Socket s = platform::SocketAccept(listening, &error);
    if (s == platform::kInvalidSocket) break;
    if (threads.size() >= 1024) {
      auto ended = std::partition(threads.begin(), threads.end(),
                                  [](const EchoThread& t) { return !t.done->load(); });
      for (auto t = ended; t != threads.end(); ++t) t->thread.join();
      threads.erase(ended, threads.end());
    }
    threads.emplace_back();
    threads.back().thread = std::thread(EchoConnection, s, threads.back().done.get());
  }
  for (auto& t : threads) t.thread.join();
  platform::SocketClose(listening);
  return 0;
}

// Processor time (user and system, every thread that ever ran) of process
// `pid` in seconds, from /proc/PID/stat; -1 when unknown.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis: state is field 3,
  // utime 14 and stime 15.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size() && fields.size() < 13) {
    const std::size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.size() < 13) return -1;
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processors of the servers and those of the load.
struct Pinning {
  cpu_set_t servers;
  cpu_set_t load;
  int server_count = 0;
  int load_count = 0;
};

// False when this program may run on fewer than 4 processors.
bool SplitProcessors(Pinning* p) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 4) return false;
  const char* text =
      std::getenv("QUIBEX_BENCH_SERVER_PROCESSORS");  // NOLINT(concurrency-mt-unsafe)
  const int wanted = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 4;
  const int servers = std::min(wanted, CPU_COUNT(&all) / 2);
  CPU_ZERO(&p->servers);
  CPU_ZERO(&p->load);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    if (p->server_count < servers) {
      CPU_SET(cpu, &p->servers);
      ++p->server_count;
    } else if (p->load_count < 2 * servers) {
      CPU_SET(cpu, &p->load);
      ++p->load_count;
    }
  }
  return true;
}

// What one load run measured.
struct Figures {
  double requests_per_second = 0;
  long long median_us = 0;
  long long p99_us = 0;
  double server_cpu_ms_per_1000 = 0;
  double load_cpu_ms_per_1000 = 0;
  double load_use_percent = 0;  // of the load's processors over the run
  long resident_kib = -1;
  int descriptors = -1;
  int lost = 0;
  std::vector<double> busy;  // per processor over the load, 0 to 1 (every process's work)
};

// Busy and all jiffies of each processor, from /proc/stat; empty when
// unreadable.
std::vector<std::pair<long long, long long>> ProcessorTimes() {
  std::ifstream stat("/proc/stat");
  std::vector<std::pair<long long, long long>> times;
  std::string line;
  while (std::getline(stat, line)) {
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') {
      continue;
    }
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    const std::size_t cpu = std::stoul(name.substr(3));
    long long value = 0, all = 0, idle = 0;
    for (int i = 0; fields >> value; ++i) {
      all += value;
      if (i == 3 || i == 4) idle += value;  // idle and iowait
    }
    if (times.size() <= cpu) times.resize(cpu + 1);
    times[cpu] = {all - idle, all};
  }
  return times;
}

// The load of `requests` against `port`, where `servers` answer (their
// processor time, memory and descriptors are read, summed); `echo` checks
// each reply for the request itself instead of the server's answer.
Figures Load(const std::vector<std::uint16_t>& ports,
             const std::vector<AdServer::test::ServerProcess*>& servers, const Requests& requests,
             const Pinning& pinning, bool echo) {
  bench::EventLoadOptions options;
  options.ports = ports;
  options.frames = requests.frames;
  options.threads = pinning.load_count;
  options.sources = bench::kSourceAddresses;
  options.check = [&](int c, int k, const std::string& reply) {
    const auto at = static_cast<std::size_t>(c);
    const auto i = static_cast<std::size_t>(k);
    return echo ? reply == requests.frames[at][i] : Answers(requests.messages[at][i], reply);
  };
  // A file reply is the same for every client asking for the same banner.
  const auto key = [&](int c, int k) {
    const ADE::Message& m =
        requests.messages[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
    if (echo || m.kind == ADE::kReportKind) return std::string();
    return std::to_string(m.kind) + m.contentName;
  };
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
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  double cpu_before = 0;
  for (const AdServer::test::ServerProcess* server : servers) {
    cpu_before += ProcessCpuSeconds(server->pid());
  }
  const std::vector<std::pair<long long, long long>> before = ProcessorTimes();
  const bench::EventLoadFigures load = bench::RunEventLoad(options, key);
  const std::vector<std::pair<long long, long long>> after = ProcessorTimes();
  double cpu_after = 0;
  for (const AdServer::test::ServerProcess* server : servers) {
    cpu_after += ProcessCpuSeconds(server->pid());
  }
  running = false;
  sampler.join();

  Figures f;
  f.lost = load.lost;
  const double thousands = static_cast<double>(load.answered) / 1000.0;
  f.requests_per_second = load.seconds > 0 ? load.answered / load.seconds : 0;
  f.median_us = Percentile(load.micros, 0.5);
  f.p99_us = Percentile(load.micros, 0.99);
  f.server_cpu_ms_per_1000 = thousands > 0 ? 1000.0 * (cpu_after - cpu_before) / thousands : 0;
  f.load_cpu_ms_per_1000 = thousands > 0 ? 1000.0 * load.own_cpu_s / thousands : 0;
  f.load_use_percent =
      load.seconds > 0 ? 100.0 * load.own_cpu_s / (load.seconds * pinning.load_count) : 0;
  f.resident_kib = busiest_kib;
  f.descriptors = most_descriptors;
  for (std::size_t cpu = 0; cpu < before.size() && cpu < after.size(); ++cpu) {
    const long long all = after[cpu].second - before[cpu].second;
    f.busy.push_back(all > 0 ? static_cast<double>(after[cpu].first - before[cpu].first) /
                                   static_cast<double>(all)
                             : 0);
  }
  return f;
}

const char kServer[] = "quibex-server";
const char kEpollAd[] = "plain epoll ad server, the same work";
const char kEpollEcho[] = "epoll echo, a thread per processor";
const char kEcho[] = "plain echo, a thread per connection";
const char kPostgresOne[] = "PostgreSQL, HAProxy, 1 instance";
const char kPostgresThree[] = "PostgreSQL, HAProxy, 3 instances";

// kPostgres: instances on one PostgreSQL server behind HAProxy;
// kPostgresDirect: the same instances with the clients spread over them
// (client c to instance c % count), no balancer between.
enum class Kind { kSqlite, kEpollAd, kEpollEcho, kEcho, kPostgres, kPostgresDirect };

bool OnPostgres(Kind kind) { return kind == Kind::kPostgres || kind == Kind::kPostgresDirect; }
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

// What a run of a subject needs besides the subject.
struct Run {
  int repetition;
  int clients;
  int rounds;
  const Requests* requests;
  const Pinning* pinning;
  std::string folder;
  Cluster* cluster;
  // Processors of each instance (the scaling run); empty: every instance on
  // pinning->servers.
  std::vector<const Pinning*> instances = {};
  int per_source = 4 * clients;       // the balancer's limit per source address
  const Pinning* balancer = nullptr;  // its processors; null: pinning->servers
  const Pinning& Of(int instance) const {
    return instances.empty() ? *pinning
                             : *instances[static_cast<std::size_t>(instance) % instances.size()];
  }
};

// Runs `start` with this thread on the servers' processors, so that the
// processes it starts stay there, then moves the thread back to the load's.
template <typename Start>
bool OnServerProcessors(const Pinning& pinning, Start start) {
  sched_setaffinity(0, sizeof pinning.servers, &pinning.servers);
  const bool ok = start();
  sched_setaffinity(0, sizeof pinning.load, &pinning.load);
  return ok;
}

std::vector<std::string> ServerArgs(const Subject& subject, const Run& run, const std::string& db,
                                    int loop_threads) {
  std::vector<std::string> args = {"--port",
                                   "0",
                                   "--zone",
                                   run.folder + "/zone.ini",
                                   "--banners",
                                   run.folder + "/banners",
                                   "--db",
                                   db,
                                   "--max-connections",
                                   "8192",
                                   "--backlog",
                                   std::to_string(kBacklog),
                                   "--loop-threads",
                                   std::to_string(loop_threads)};
  if (subject.kind == Kind::kPostgres) {
    // Behind the balancer, whose PROXY header gives each client's address.
    args.insert(args.end(), {"--proxy-protocol"});
  }
  return args;
}

// The quibex-server measured: the one built with this program, or another
// build named by QUIBEX_BENCH_SERVER (to compare two builds in one run).
std::string ServerProgram() {
  const char* other = std::getenv("QUIBEX_BENCH_SERVER");  // NOLINT(concurrency-mt-unsafe)
  return other != nullptr && *other != '\0' ? other : QUIBEX_SERVER_PATH;
}

bool StartSubject(const Subject& subject, const Run& run, const std::string& db, int i,
                  AdServer::test::ServerProcess* server, std::string* error) {
  const int connections = 3 * run.clients * run.rounds;
  switch (subject.kind) {
    case Kind::kEcho:
      return server->Start("/proc/self/exe", {"--echo", std::to_string(connections)}, kPhrase,
                           run.folder + "/echo.log", error);
    case Kind::kEpollAd:
      return server->Start("/proc/self/exe",
                           {"--epoll-ad", std::to_string(run.pinning->server_count), run.folder},
                           kPhrase, run.folder + "/epoll_ad.log", error);
    case Kind::kEpollEcho:
      return server->Start("/proc/self/exe",
                           {"--epoll-echo", std::to_string(run.pinning->server_count)}, kPhrase,
                           run.folder + "/epoll_echo.log", error);
    default:
      return server->Start(ServerProgram(), ServerArgs(subject, run, db, run.Of(i).server_count),
                           kPhrase, run.folder + "/server" + std::to_string(i) + ".log", error);
  }
}

// The reports in the plain epoll ad server's file: length-prefixed records.
std::int64_t ReferenceReports(const std::string& folder) {
  std::ifstream in(folder + "/epoll_reports.bin", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::int64_t count = 0;
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    at += 4 + bench::LengthAt(bytes.data() + at);
    if (at > bytes.size()) return -1;
    ++count;
  }
  return at == bytes.size() ? count : -1;
}

bool RecordedAll(const Subject& subject, const std::string& db, const std::string& folder,
                 int reports) {
  std::string error;
  std::int64_t messages = -1, displays = -1;
  if (subject.kind == Kind::kEpollAd) {
    messages = ReferenceReports(folder);
  } else {
    auto store = AdServer::ReportStore::OpenForReading(db, &error);
    if (store != nullptr) store->CountsForTesting(&messages, &displays);
  }
  if (messages == reports) return true;
  std::fprintf(stderr, "server_load: %s: %lld of %d reports recorded\n", subject.name,
               static_cast<long long>(messages), reports);
  return false;
}

// One run of one subject; false when a request was lost, a report not
// recorded or a process did not stop cleanly.
bool RunSubject(const Subject& subject, const Run& run, Figures* f) {
  std::string error;
  std::string db = run.folder + "/reports" + std::to_string(run.repetition) + "_" +
                   std::to_string(run.clients) + ".db";
  if (OnPostgres(subject.kind)) {
    const std::string repetition =
        run.repetition < 0 ? std::string("warm_up") : std::to_string(run.repetition);
    db = run.cluster->NewDatabase("load_" + repetition + "_" + std::to_string(subject.instances) +
                                  (subject.kind == Kind::kPostgresDirect ? "_direct" : ""));
    if (db.empty()) return false;
  }
  std::vector<std::unique_ptr<AdServer::test::ServerProcess>> servers;
  std::vector<AdServer::test::ServerProcess*> sampled;
  std::vector<std::uint16_t> ports;
  bench::BalancerProcess balancer;
  const bool up = OnServerProcessors(*run.pinning, [&] {
    for (int i = 0; i < subject.instances; ++i) {
      sched_setaffinity(0, sizeof run.Of(i).servers, &run.Of(i).servers);
      servers.push_back(std::make_unique<AdServer::test::ServerProcess>());
      if (!StartSubject(subject, run, db, i, servers.back().get(), &error)) return false;
      sampled.push_back(servers.back().get());
      ports.push_back(servers.back()->port());
    }
    // The per-source limit lets every client in, even all from one address.
    const Pinning& balancing = run.balancer != nullptr ? *run.balancer : *run.pinning;
    sched_setaffinity(0, sizeof balancing.servers, &balancing.servers);
    return subject.kind != Kind::kPostgres ||
           balancer.Start(QUIBEX_HAPROXY_TEMPLATE, run.folder, ports, run.per_source, &error);
  });
  if (!up) {
    std::fprintf(stderr, "server_load: %s\n", error.c_str());
    return false;
  }
  if (subject.kind == Kind::kPostgres) ports = {balancer.port()};
  const bool echo = subject.kind == Kind::kEcho || subject.kind == Kind::kEpollEcho;
  const bool reference = echo || subject.kind == Kind::kEpollAd;
  if (subject.kind == Kind::kPostgresDirect && run.balancer != nullptr) {
    // Without a balancer its processors would stand idle: the load has them
    // too, so that the clients are not what limits three instances.
    Pinning load = *run.pinning;
    CPU_OR(&load.load, &load.load, &run.balancer->servers);
    load.load_count = CPU_COUNT(&load.load);
    sched_setaffinity(0, sizeof load.load, &load.load);
    *f = Load(ports, sampled, *run.requests, load, echo);
    sched_setaffinity(0, sizeof run.pinning->load, &run.pinning->load);
  } else {
    *f = Load(ports, sampled, *run.requests, *run.pinning, echo);
  }
  balancer.Stop();
  bool ok = f->lost == 0;
  for (auto& server : servers) {
    const int status = server->StopWith(SIGTERM);
    // The echo servers end by the signal, or have ended by themselves.
    ok = ok && (status == 0 || (reference && status == 128 + SIGTERM));
  }
  if (!ok) std::fprintf(stderr, "server_load: %s lost %d requests\n", subject.name, f->lost);
  if (echo) return ok;
  return RecordedAll(subject, db, run.folder, run.clients * run.rounds) && ok;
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

namespace {

// The rows of one case: name, unit, whether a subject is compared on it.
struct Row {
  const char* name;
  const char* unit;
  bool compared;
};
const Row kRows[] = {
    {"requests per second", "req/s", true},
    {"reply time median", "ns", true},
    {"reply time p99", "ns", true},
    {"processor time per 1,000 requests", "ns", true},
    {"highest resident memory", "KiB", true},
    {"most open descriptors", "descriptors", true},
    {"load tool's processor use", "%", false},
    {"load tool's processor time per 1,000 requests", "ns", false},
};

std::vector<double> Values(const Figures& f) {
  return {f.requests_per_second,
          1000.0 * static_cast<double>(f.median_us),
          1000.0 * static_cast<double>(f.p99_us),
          1e6 * f.server_cpu_ms_per_1000,
          static_cast<double>(f.resident_kib),
          static_cast<double>(f.descriptors),
          f.load_use_percent,
          1e6 * f.load_cpu_ms_per_1000};
}

std::string CaseName(int clients, int rounds) {
  return std::to_string(clients) + " clients, " + std::to_string(rounds) + " rounds of 3 requests";
}

std::vector<Subject> Subjects(int clients) {
  std::vector<Subject> subjects = {
      {kServer, {kEpollAd, kEpollEcho, kEcho}, Kind::kSqlite, 1},
      {kEpollAd, {}, Kind::kEpollAd, 1},
      {kEpollEcho, {}, Kind::kEpollEcho, 1},
      {kEcho, {}, Kind::kEcho, 1},
  };
  // Behind the balancer, against the SQLite server; at the smaller load only,
  // where the balancer's own limits are not what is measured.
  if (clients <= 500) {
    subjects.push_back({kPostgresOne, {kServer}, Kind::kPostgres, 1});
    subjects.push_back({kPostgresThree, {kServer}, Kind::kPostgres, 3});
  }
  return subjects;
}

void PrintSkipped(int clients, int rounds) {
  for (const Subject& subject : Subjects(clients)) {
    if (subject.references.empty()) continue;
    for (const Row& row : kRows) {
      if (!row.compared) continue;
      std::vector<std::string> references;
      for (const std::string& r : subject.references) {
        references.push_back(std::string(row.name) + ": " + r);
      }
      bench::PrintSkipped({"server", CaseName(clients, rounds),
                           std::string(row.name) + ": " + subject.name, references},
                          "needs 4 processors");
    }
  }
}

std::string CpuList(const cpu_set_t& set) {
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) list += (list.empty() ? "" : ",") + std::to_string(cpu);
  }
  return list;
}

void WriteFolder(const std::string& folder) {
  std::filesystem::create_directory(folder + "/banners");
  std::ofstream zone_file(folder + "/zone.ini");
  for (int i = 0; i < 4; ++i) {
    zone_file << "[banner]\nzone = DUNVIKCOMMON_MAINZONE\nplace = " << bench::PlaceOf(i)
              << "\ncontent = banner" << i << ".gif\nstart = -1d\nend = +365d\n";
    std::ofstream(folder + "/banners/banner" + std::to_string(i) + ".gif", std::ios::binary)
        << std::string(kBannerBytes, static_cast<char>('a' + i));
  }
}

// Every repetition of one case; false when a run failed.
bool RunCase(int clients, int rounds, int repetitions, const Pinning& pinning,
             const std::string& folder, Cluster* cluster, bool clustered) {
  const Requests requests = BuildRequests(clients, rounds, false);
  const std::string kase = CaseName(clients, rounds);
  const std::vector<Subject> subjects = Subjects(clients);
  bool ok = true;
  {
    // One unmeasured run first, so that no subject pays for the first load.
    Figures ignored;
    const Run warm_up{-1, clients, rounds, &requests, &pinning, folder, cluster};
    RunSubject(subjects[1], warm_up, &ignored);
  }
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    // Every other repetition runs the subjects in the opposite order, so that
    // none is always the one that follows another's load.
    std::vector<Subject> order = subjects;
    if (repetition % 2 == 1) std::reverse(order.begin(), order.end());
    const Run run{repetition, clients, rounds, &requests, &pinning, folder, cluster};
    for (const Subject& subject : order) {
      if (subject.kind == Kind::kPostgres && !clustered) continue;
      Figures f;
      if (!RunSubject(subject, run, &f)) ok = false;
      const std::vector<double> values = Values(f);
      for (std::size_t i = 0; i < values.size(); ++i) {
        const Row& row = kRows[i];
        // Each subject's rows are named for it, so that the load tool's rows
        // of every subject stand apart; the compared ones name the
        // references' rows of the same measurement.
        std::vector<std::string> references;
        if (row.compared) {
          for (const std::string& r : subject.references) {
            references.push_back(std::string(row.name) + ": " + r);
          }
        }
        bench::PrintSample(
            {"server", kase, std::string(row.name) + ": " + subject.name, references}, row.unit,
            repetition, values[i]);
      }
      std::fflush(stdout);
    }
  }
  return ok;
}

// The scaling run (--cluster): reports only, sent back to back by every
// client, against one SQLite server, one, two and three PostgreSQL
// instances behind HAProxy, and the same instances with the clients spread
// over them and no balancer between, in every repetition in an order that
// alternates. Each instance (and the SQLite server) has processors of its
// own, as many loop threads; PostgreSQL and HAProxy have others; the load
// has the rest. Below kScalingProcessors nothing is measured.
constexpr int kScalingProcessors = 8;
// Each client waits for its report's commit before it sends the next, so
// the clients at once bound the rate: 400 kept three instances 60 % busy
// (each report waiting about 7 ms for its batch), with or without the
// balancer. With three times as many each instance's batches are larger and
// the instances, not the clients, set the rate.
constexpr int kScalingClients = 1200;
constexpr int kScalingReports = 50;  // per client

const char kScalingSqlite[] = "SQLite server";
const char kScalingOne[] = "PostgreSQL, HAProxy, 1 instance";
const char kScalingTwo[] = "PostgreSQL, HAProxy, 2 instances";
const char kScalingThree[] = "PostgreSQL, HAProxy, 3 instances";
const char kDirectOne[] = "PostgreSQL, no balancer, 1 instance";
const char kDirectTwo[] = "PostgreSQL, no balancer, 2 instances";
const char kDirectThree[] = "PostgreSQL, no balancer, 3 instances";

std::vector<Subject> ScalingSubjects() {
  return {{kScalingSqlite, {}, Kind::kSqlite, 1},
          {kScalingOne, {kScalingSqlite}, Kind::kPostgres, 1},
          {kScalingTwo, {kScalingOne}, Kind::kPostgres, 2},
          {kScalingThree, {kScalingOne}, Kind::kPostgres, 3},
          {kDirectOne, {kScalingOne}, Kind::kPostgresDirect, 1},
          {kDirectTwo, {kDirectOne}, Kind::kPostgresDirect, 2},
          {kDirectThree, {kDirectOne}, Kind::kPostgresDirect, 3}};
}

std::string ScalingCase() {
  return std::to_string(kScalingClients) + " clients, " + std::to_string(kScalingReports) +
         " reports each, back to back";
}

// The rows of the scaling run. The busy rows say what limits a run: how
// much of each group of processors was in use over the load, by any process
// (the machine's other work included); the processor time rows are the same
// busy time divided by the reports answered, so that what N instances need
// of each group follows from one instance's run.
const Row kScalingRows[] = {
    {"requests per second", "req/s", true},
    {"reply time median", "ns", true},
    {"reply time p99", "ns", true},
    {"busy processors: the instances'", "%", false},
    {"busy processors: PostgreSQL's", "%", false},
    {"busy processors: HAProxy's", "%", false},
    {"busy processors: the load's", "%", false},
    {"processor time per report: the instances'", "ns", false},
    {"processor time per report: PostgreSQL's", "ns", false},
    {"processor time per report: HAProxy's", "ns", false},
    {"processor time per report: the load's", "ns", false},
};

// How busy the processors in `sets` were over the load: the busy time of
// each summed, in processors (0 to their count), and their count.
double BusyProcessors(const Figures& f, const std::vector<const cpu_set_t*>& sets, int* count) {
  double sum = 0;
  *count = 0;
  for (const cpu_set_t* set : sets) {
    for (std::size_t cpu = 0; cpu < f.busy.size(); ++cpu) {
      if (!CPU_ISSET(cpu, set)) continue;
      sum += f.busy[cpu];
      ++*count;
    }
  }
  return sum;
}

// The scaling rows' values of one run on the processor groups `groups`
// (the instances', PostgreSQL's, HAProxy's, the load's), in kScalingRows'
// order.
std::vector<double> ScalingValues(const Figures& f,
                                  const std::vector<std::vector<const cpu_set_t*>>& groups) {
  std::vector<double> values = {f.requests_per_second, 1000.0 * static_cast<double>(f.median_us),
                                1000.0 * static_cast<double>(f.p99_us)};
  std::vector<double> per_report;
  for (const auto& group : groups) {
    int count = 0;
    const double busy = BusyProcessors(f, group, &count);
    values.push_back(count > 0 ? 100.0 * busy / count : 0);
    per_report.push_back(f.requests_per_second > 0 ? 1e9 * busy / f.requests_per_second : 0);
  }
  values.insert(values.end(), per_report.begin(), per_report.end());
  return values;
}

// The processors of the scaling run: one for each of three instances, the
// database's (`shared.servers`: three from 14 processors, two from 10, else
// one; at three instances PostgreSQL took about 25 us of processor time per
// report, two processors for three instances' rate), the balancer's (half
// of the rest, rounded up: HAProxy holds two connections for every one an
// instance takes and spent 80 to 85 us per report, more than two
// instances' worth) and the load's (`shared.load`, the rest; about 40 us per
// report). False below kScalingProcessors, with how many there are.
bool SplitForScaling(Pinning instances[3], Pinning* shared, Pinning* balancer, int* available) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return false;
  *available = CPU_COUNT(&all);
  if (*available < kScalingProcessors) return false;
  const int database = *available >= 14 ? 3 : *available >= 10 ? 2 : 1;
  const int balancing = std::max(2, (*available - 3 - database + 1) / 2);
  // Where each processor goes, in order: instance 1, 2, 3, the database,
  // the balancer, the load.
  Pinning* parts[] = {&instances[0], &instances[1], &instances[2], shared, balancer};
  const int counts[] = {1, 1, 1, database, balancing};
  for (Pinning* p : parts) {
    CPU_ZERO(&p->servers);
    CPU_ZERO(&p->load);
    p->server_count = p->load_count = 0;
  }
  std::size_t part = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    while (part < std::size(parts) && parts[part]->server_count == counts[part]) ++part;
    if (part < std::size(parts)) {
      CPU_SET(cpu, &parts[part]->servers);
      ++parts[part]->server_count;
    } else {
      CPU_SET(cpu, &shared->load);
      ++shared->load_count;
    }
  }
  for (Pinning* p : parts) {
    p->load = shared->load;
    p->load_count = shared->load_count;
  }
  return true;
}

int RunScaling(int repetitions) {
  Pinning instances[3];
  Pinning shared;
  Pinning balancer;
  int available = 0;
  if (!SplitForScaling(instances, &shared, &balancer, &available)) {
    const std::string why = "needs " + std::to_string(kScalingProcessors) + " processors, " +
                            std::to_string(available) + " here";
    for (const Subject& subject : ScalingSubjects()) {
      if (subject.references.empty()) continue;
      for (const Row& row : kScalingRows) {
        if (!row.compared) continue;
        bench::PrintSkipped({"cluster",
                             ScalingCase(),
                             std::string(row.name) + ": " + subject.name,
                             {std::string(row.name) + ": " + subject.references[0]}},
                            why);
      }
    }
    std::fprintf(stderr, "server_load: scaling run skipped: %s\n", why.c_str());
    return 0;
  }
  sched_setaffinity(0, sizeof shared.load, &shared.load);
  Transport::SetPassPhrase(kPhrase);
  char folder_template[] = "/tmp/quibex_scaling_XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 1;
  const std::string folder = folder_template;
  WriteFolder(folder);
  Cluster cluster;
  if (!OnServerProcessors(shared, [&] { return cluster.Start(); })) {
    bench::PrintNote("cluster", "no PostgreSQL: " + cluster.error());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 1;
  }
  bench::PrintNote(
      "cluster", "each instance (and the SQLite server) on processors of its own: " +
                     CpuList(instances[0].servers) + " / " + CpuList(instances[1].servers) + " / " +
                     CpuList(instances[2].servers) +
                     " (as many loop threads); "
                     "PostgreSQL on " +
                     CpuList(shared.servers) + ", HAProxy on " + CpuList(balancer.servers) +
                     "; the load on " + CpuList(shared.load) +
                     " (as many threads), and on HAProxy's as well in the runs without it");
  bench::PrintNote("cluster",
                   "reports only, each on a new connection, every client sending its next report "
                   "as soon as the last is acknowledged; every report is counted in the database "
                   "after each run (each stored once)");
  bench::PrintNote("cluster",
                   "shared machine: other work runs on the same processors, so single figures are "
                   "noisy; compare the paired ratios and their range");
  const Requests requests = BuildRequests(kScalingClients, kScalingReports, true);
  const std::vector<const Pinning*> own = {&instances[0], &instances[1], &instances[2]};
  const std::vector<Subject> subjects = ScalingSubjects();
  // Reports are sent from many source addresses, as fast as they are
  // answered: the balancer's per-source limits are not what is measured.
  const int per_source = 1000 * kScalingClients;
  bool ok = true;
  {
    Figures ignored;
    const Run warm_up{-1,  kScalingClients, kScalingReports, &requests, &shared, folder, &cluster,
                      own, per_source,      &balancer};
    RunSubject(subjects[1], warm_up, &ignored);
  }
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    std::vector<Subject> order = subjects;
    if (repetition % 2 == 1) std::reverse(order.begin(), order.end());
    const Run run{repetition, kScalingClients, kScalingReports, &requests,
                  &shared,    folder,          &cluster,        own,
                  per_source, &balancer};
    for (const Subject& subject : order) {
      Figures f;
      if (!RunSubject(subject, run, &f)) ok = false;
      std::vector<const cpu_set_t*> used;
      used.reserve(static_cast<std::size_t>(subject.instances));
      for (int i = 0; i < subject.instances; ++i) used.push_back(&instances[i].servers);
      // Without HAProxy its processors are the load's (RunSubject).
      const bool direct = subject.kind == Kind::kPostgresDirect;
      const std::vector<double> values =
          ScalingValues(f, {used,
                            {&shared.servers},
                            direct ? std::vector<const cpu_set_t*>{}
                                   : std::vector<const cpu_set_t*>{&balancer.servers},
                            direct ? std::vector<const cpu_set_t*>{&shared.load, &balancer.servers}
                                   : std::vector<const cpu_set_t*>{&shared.load}});
      for (std::size_t i = 0; i < values.size(); ++i) {
        const Row& row = kScalingRows[i];
        std::vector<std::string> references;
        for (const std::string& r : subject.references) {
          if (row.compared) references.push_back(std::string(row.name) + ": " + r);
        }
        bench::PrintSample(
            {"cluster", ScalingCase(), std::string(row.name) + ": " + subject.name, references},
            row.unit, repetition, values[i]);
      }
      std::fflush(stdout);
    }
  }
  bench::PrintNote("cluster",
                   "requests per second: higher is better, so a ratio below 1 is slower");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--echo") return RunEcho(std::atoi(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "--epoll-echo") {
    return bench::RunEpollEcho(std::atoi(argv[2]), kBacklog);
  }
  if (argc == 4 && std::string(argv[1]) == "--epoll-ad") {
    std::string phrase, error;
    if (!Cli::ReadPassPhrase("", &phrase, &error)) {
      std::fprintf(stderr, "server_load: %s\n", error.c_str());
      return 2;
    }
    Transport::SetPassPhrase(phrase);
    return bench::RunEpollAdServer(argv[3], std::atoi(argv[2]), kBacklog);
  }
  if (argc == 9 && std::string(argv[1]) == "--plugins") return RunPlugins(argv);
  if (argc == 2 && std::string(argv[1]) == "--cluster") {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    return RunScaling(bench::Repetitions());
  }
  std::vector<std::pair<int, int>> cases = {{500, 20}, {4000, 4}};
  if (argc == 3) cases = {{std::max(1, std::atoi(argv[1])), std::max(1, std::atoi(argv[2]))}};
  const int repetitions = bench::Repetitions();
  Pinning pinning;
  if (!SplitProcessors(&pinning)) {
    for (const auto& c : cases) PrintSkipped(c.first, c.second);
    return 0;
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Every thread of this program, the load's included, starts from here.
  sched_setaffinity(0, sizeof pinning.load, &pinning.load);
  Transport::SetPassPhrase(kPhrase);
  char folder_template[] = "/tmp/quibex_load_XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 1;
  const std::string folder = folder_template;
  WriteFolder(folder);

  Cluster cluster;
  const char* no_postgres =
      std::getenv("QUIBEX_BENCH_NO_POSTGRES");  // NOLINT(concurrency-mt-unsafe)
  const bool clustered = (no_postgres == nullptr || *no_postgres == '\0') &&
                         OnServerProcessors(pinning, [&] { return cluster.Start(); });
  bench::PrintNote("server", "servers on processors " + CpuList(pinning.servers) + " (" +
                                 std::to_string(pinning.server_count) +
                                 " loop threads or echo threads), the load on " +
                                 CpuList(pinning.load) + " (as many threads)");
  bench::PrintNote("server",
                   "each round: a zone request, a file request (20,000-byte banner, one of 4) and "
                   "a report, a third each, every request on a new connection, no pause before "
                   "sending; reply time is connect to whole reply");
  bench::PrintNote("server",
                   "store: SQLite, WAL, synchronous=FULL (reports committed in batches); the "
                   "plain epoll ad server appends them to a file, one fdatasync per batch; "
                   "processor time: utime + stime of the server's every thread from /proc");
  bench::PrintNote("server",
                   "shared machine: other work runs on the same processors, so single figures "
                   "are noisy; compare the paired ratios and their range");
  bool failed = false;
  for (const auto& c : cases) {
    if (!RunCase(c.first, c.second, repetitions, pinning, folder, &cluster, clustered)) {
      failed = true;
    }
  }
  if (!clustered) {
    bench::PrintNote("server",
                     "no PostgreSQL rows: " + (cluster.error().empty()
                                                   ? std::string("QUIBEX_BENCH_NO_POSTGRES is set")
                                                   : cluster.error()));
  }
  bench::PrintNote("server",
                   "PostgreSQL rows: resident memory and descriptors are the instances' sum "
                   "(PostgreSQL and HAProxy not counted)");
  bench::PrintNote("server", "requests per second: higher is better, so a ratio below 1 is slower");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return failed ? 1 : 0;
}
