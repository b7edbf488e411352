// quibex-server: the reference ad server. See command_line.cpp for usage.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "cli/parse_epilogue.h"
#include "cli/pass_phrase_source.h"
#include "platform/clock.h"
#include "server/campaign_commands.h"
#include "server/command_line.h"
#include "server/console/console_access.h"
#include "server/console/console_metrics.h"
#include "server/console/console_server.h"
#include "server/console/reports_table.h"
#include "server/core/ad_port.h"
#include "server/core/banner_cache.h"
#include "server/core/campaign_watcher.h"
#include "server/core/request_handler.h"
#include "server/core/request_log.h"
#include "server/core/served_campaign.h"
#include "server/core/zone_file.h"
#include "server/core/zone_table_changes.h"
#include "server/store/campaign_store.h"
#include "server/store/display_queries.h"
#include "server/store/report_store.h"

namespace {

// Writes straight to standard error rather than through the request log, so it also works before
// the log exists. It returns the exit status so that a caller can end with `return Fail(error)`.
int Fail(const std::string& error) {
  std::fprintf(stderr, "quibex-server: %s\n", error.c_str());
  return 1;
}

// Hundreds of clients at once need more descriptors than the usual soft limit.
void RaiseOpenFileLimit() {
  struct rlimit limit;
  // A process may raise its soft limit as far as the hard one without privileges: soft 1024 and
  // hard 4096 become 4096 and 4096. A failure of either call is ignored, and the server goes on
  // with the limit it had.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int Reports(const AdServer::CommandLine& line) {
  std::string error;
  auto store = AdServer::ReportStore::OpenForReading(line.database, &error);
  std::vector<AdServer::DisplaySummary> rows;
  // A null store is not asked for its rows; whichever of the two steps failed left its reason in
  // `error`.
  if (store == nullptr || !store->Summaries(&rows, &error)) return Fail(error);
  const std::string text =
      line.csv ? AdServer::FormatReportsCsv(rows) : AdServer::FormatReportsTable(rows);
  // Written by length, so a zero byte inside the text would not cut the output short.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// The console's options from the command line; false, with `*error`, for a
// bad address or token file.
bool ConsoleOptionsOf(const AdServer::CommandLine& line, AdServer::ConsoleOptions* options,
                      std::string* error) {
  if (!AdServer::ParseListenAddress(line.http, &options->address, error)) return false;
  options->read_timeout = std::chrono::seconds(line.http_timeout_s);
  options->refresh_seconds = line.http_refresh_s;
  options->hosts = AdServer::SplitNames(line.http_hosts);
  options->session_minutes = line.http_session_minutes;
  options->secure_cookie = line.http_secure_cookie;
  if (!line.http_token_file.empty() &&
      !AdServer::ReadAccessToken(line.http_token_file, &options->token, error)) {
    return false;
  }
  if (options->token.empty() && !AdServer::IsLoopbackAddress(options->address.host)) {
    *error =
        "--http " + line.http + " is not a loopback address: give --http-token-file FILE as well";
    return false;
  }
  return true;
}

// What the server serves at its start: the zones and banners of the report
// database, or, when it holds no zones, the zone file `file_zones` (read from
// --zone, which is refused while the database holds zones). `*campaigns` is
// the connection the watcher keeps (null when it could not be opened for a
// zone-file server: the watcher opens it later). False, with `*error`, when
// the server cannot start.
bool StartingCampaign(const AdServer::CommandLine& line, AdServer::ZoneTable* file_zones,
                      std::size_t max_banner_bytes,
                      std::unique_ptr<AdServer::CampaignStore>* campaigns,
                      std::shared_ptr<const AdServer::ServedCampaign>* served,
                      std::vector<std::string>* notes, std::string* error) {
  *campaigns = AdServer::CampaignStore::Open(line.database, error);
  const bool file = !line.zone_file.empty();
  if (!file) {
    AdServer::CampaignSnapshot snapshot;
    auto campaign = std::make_shared<AdServer::ServedCampaign>();
    if (*campaigns == nullptr || !(*campaigns)->Snapshot(&snapshot, error) ||
        !AdServer::CampaignOfSnapshot(snapshot, nullptr, max_banner_bytes, campaign.get(), error)) {
      return false;
    }
    notes->push_back("quibex-server: zones from the report database: " +
                     AdServer::DescribeStoredCampaign(*campaign, line.server.KeptBannerBytes()));
    *served = std::move(campaign);
    return true;
  }
  // A zone-file server starts while the database is away, as it did before
  // zones were kept there; its watcher looks once the database is back.
  std::int64_t version = 0;
  bool any = false;
  if (*campaigns == nullptr || !(*campaigns)->Version(&version, error) ||
      !(*campaigns)->HasZones(&any, error)) {
    notes->push_back("quibex-server: cannot tell whether the report database holds zones (" +
                     *error + "): serving the --zone file");
    *served = AdServer::CampaignOfZoneFile(std::move(*file_zones), -1);
    return true;
  }
  if (any) {
    *error = "the report database " + line.database +
             " holds zones: leave out --zone and --banners to serve them, or give --db a "
             "database without zones to serve the zone file";
    return false;
  }
  *served = AdServer::CampaignOfZoneFile(std::move(*file_zones), version);
  return true;
}

// SIGHUP for a server serving a zone file: the file is read again and
// served from now on, unless it has an error (then the zones served stay);
// the kept banners are dropped, to be read again from the folder.
void ReadZoneFileAgain(const AdServer::CommandLine& line, AdServer::CampaignSlot* slot,
                       AdServer::BannerCache* banners, AdServer::RequestLog* log) {
  const std::shared_ptr<const AdServer::ServedCampaign> current = slot->Current();
  AdServer::ZoneTable zones;
  std::string error;
  if (!AdServer::ReadZoneFile(line.zone_file, platform::CurrentSystemTime(), &zones, &error)) {
    log->Note(
        "quibex-server: SIGHUP: the zone file is not taken, the zones served stay as they "
        "were: " +
        error);
  } else {
    log->Note("quibex-server: SIGHUP: the zone file was read again: " +
              AdServer::DescribeZoneChanges(current->zones, zones));
    slot->Replace(AdServer::CampaignOfZoneFile(std::move(zones), current->version));
  }
  banners->Clear();
  log->Note("quibex-server: SIGHUP: banners are read again from the folder");
}

int Serve(const AdServer::CommandLine& line) {
  std::string error;
  AdServer::ConsoleOptions console_options;
  const bool console = !line.http.empty();
  if (console && !ConsoleOptionsOf(line, &console_options, &error)) return Fail(error);
  std::string pass_phrase;
  if (!Cli::ReadPassPhrase(line.pass_phrase_file, &pass_phrase, &error)) {
    return Fail(error);
  }
  Transport::SetPassPhrase(pass_phrase);
  AdServer::ZoneTable zones;
  if (!line.zone_file.empty() &&
      !AdServer::ReadZoneFile(line.zone_file, platform::CurrentSystemTime(), &zones, &error)) {
    return Fail(error);
  }
  RaiseOpenFileLimit();
  // A reader of standard error that went away, or a file-size limit reached
  // by the database, fails that write (the report is then refused) instead
  // of ending the server.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  // Every thread started from here on inherits the mask, so the three
  // signals reach only the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  AdServer::RequestLog::Options log_options;
  log_options.requests = line.LogRequests();
  AdServer::RequestLog log(STDERR_FILENO, log_options);
  if (!log.Started()) return Fail("cannot start the log's thread");
  std::vector<std::string> migrated;
  AdServer::PostgresDatabaseOptions postgres;
  postgres.application_name =
      !line.name.empty()
          ? line.name
          : "quibex-server:" + (line.server.port != 0 ? std::to_string(line.server.port)
                                                      : "pid " + std::to_string(getpid()));
  postgres.on_notice = [&log](const std::string& text) {
    log.Note("quibex-server: report database: " + text);
  };
  auto store = AdServer::ReportStore::Open(line.database, &error, &migrated, postgres);
  if (store == nullptr) return Fail(error);
  const std::string away = store->AwayReason();

  // Read by the console's threads, which start after it is set.
  AdServer::AdPort* connections = nullptr;
  std::unique_ptr<AdServer::ConsoleMetrics> metrics;
  if (console) {
    AdServer::ConsoleMetrics::Samplers samplers;
    samplers.open_connections = [&connections] { return connections->OpenConnections(); };
    samplers.log_lines_dropped = [&log] { return log.DroppedLines(); };
    samplers.memory_used = [&connections] { return connections->MemoryUsed(); };
    samplers.memory_budget = line.server.max_memory_bytes;
    samplers.reading_paused = [&connections] { return connections->PausedConnections(); };
    samplers.send_timeout_closes = [&connections] { return connections->SendTimeoutCloses(); };
    samplers.loop_lag_seconds = [&connections] { return connections->LoopLagMs() / 1000.0; };
    metrics.reset(new AdServer::ConsoleMetrics(std::move(samplers)));
  }
  const std::size_t max_banner_bytes = AdServer::kMaxBannerBytes;
  std::unique_ptr<AdServer::CampaignStore> campaigns;
  std::shared_ptr<const AdServer::ServedCampaign> served;
  std::vector<std::string> campaign_notes;
  if (!StartingCampaign(line, &zones, max_banner_bytes, &campaigns, &served, &campaign_notes,
                        &error)) {
    return Fail(error);
  }
  AdServer::CampaignWatcher::Options watching;
  watching.serving_store = served->stored;
  watching.version = served->version;
  watching.max_file_bytes = max_banner_bytes;
  watching.kept_limit = line.server.KeptBannerBytes();
  AdServer::CampaignSlot campaign(std::move(served));
  AdServer::CampaignWatcher watcher(
      std::move(campaigns),
      [&line](std::string* why) { return AdServer::CampaignStore::Open(line.database, why); },
      &campaign, [&log](const std::string& text) { log.Note(text); }, watching);
  // A server serving the store has no banner folder.
  std::unique_ptr<AdServer::BannerCache> banners;
  if (!watching.serving_store) {
    banners.reset(new AdServer::BannerCache(line.banner_folder, max_banner_bytes,
                                            line.server.KeptBannerBytes()));
    if (!banners->Start()) return Fail("cannot start a thread");
  }
  AdServer::RequestHandler handler(&campaign, line.banner_folder, store.get(), max_banner_bytes,
                                   AdServer::ReportLimits(), metrics.get(), banners.get());
  AdServer::AdPort server(&handler, &log, line.server, banners.get());
  connections = &server;

  // A database connection for each of the console's workers, so that a slow
  // query holds up only its own.
  std::vector<std::unique_ptr<AdServer::DisplayQueries>> queries;
  std::vector<AdServer::DisplayQueries*> query_pool;
  std::unique_ptr<AdServer::CampaignStore> console_campaigns;  // the campaign pages' connection
  std::unique_ptr<AdServer::ConsoleServer> console_server;
  if (console) {
    if (!console_options.token.empty()) {
      console_campaigns = AdServer::CampaignStore::Open(line.database, &error);
      if (console_campaigns == nullptr) return Fail(error);
      console_options.campaigns = console_campaigns.get();
      console_options.max_banner_bytes = max_banner_bytes;
    }
    for (std::size_t i = 0; i < console_options.threads; ++i) {
      queries.push_back(
          AdServer::OpenDisplayQueries(line.database, std::chrono::seconds(5), &error));
      if (queries.back() == nullptr) return Fail(error);
      query_pool.push_back(queries.back().get());
    }
    // Healthy while the ad loops tick and the committer is in no attempt
    // older than this; a store being reconnected is healthy (zones and
    // files are still served).
    constexpr std::int64_t kHeartbeatMs = 2000;
    AdServer::ReportStore* const committer = store.get();
    console_options.unhealthy = [&server, committer]() -> std::string {
      const std::uint32_t loop_age = server.HeartbeatAgeMs();
      if (loop_age >= kHeartbeatMs) {
        return "an ad loop has not ticked for " + std::to_string(loop_age) + " ms";
      }
      const std::int64_t commit_age = committer->CommitAttemptAgeMs();
      if (commit_age >= kHeartbeatMs) {
        return "a commit has been under way for " + std::to_string(commit_age) + " ms";
      }
      return std::string();
    };
    console_server.reset(
        new AdServer::ConsoleServer(query_pool, metrics.get(), &log, console_options));
    if (!console_server->Start(&error)) return Fail(error);
    log.Note("quibex-server: console on http://" + console_options.address.host + ":" +
             std::to_string(console_server->port()) + "/");
    if (console_options.address.host == "0.0.0.0" && console_options.hosts.empty()) {
      log.Note(
          "quibex-server: the console answers only requests whose Host is an IP address; give "
          "--http-host NAME to reach it by name");
    }
  }
  if (!server.Start(&error)) return Fail(error);
  if (!watcher.Start()) return Fail("cannot start a thread");
  for (const std::string& step : migrated) {
    log.Note("quibex-server: report database brought to " + step);
  }
  for (const std::string& note : campaign_notes) log.Note(note);
  if (!away.empty()) {
    log.Note("quibex-server: the report database is away, reports are refused until it is back: " +
             away);
  }
  log.Note("quibex-server: listening on port " + std::to_string(server.port()));

  // Waits for a stop signal, looking every 100 ms whether accepting ended.
  const timespec period = {0, 100000000L};  // 100 ms
  int signal_number = -1;
  while (signal_number < 0 && !server.AcceptingEnded()) {
    signal_number = sigtimedwait(&stop_signals, nullptr, &period);
    if (signal_number == SIGHUP) {
      if (banners != nullptr) {
        ReadZoneFileAgain(line, &campaign, banners.get(), &log);
      } else {
        log.Note(
            "quibex-server: SIGHUP: the zones and banners come from the report database, "
            "which is watched: nothing to read again");
      }
      signal_number = -1;
    }
  }
  if (signal_number < 0) {
    log.Note("quibex-server: accepting connections ended on socket error " +
             std::to_string(server.AcceptError()) + "; stopping");
  } else {
    log.Note("quibex-server: stopping on signal " + std::to_string(signal_number));
  }
  if (console_server != nullptr) console_server->Stop();
  server.Stop();
  watcher.Stop();
  if (banners != nullptr) banners->Stop();
  store.reset();
  log.Note("quibex-server: stopped");
  return signal_number < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Buffers of 32 KiB and more (large partial requests, replies, banners)
  // get pages of their own, given back to the system when freed. Otherwise
  // glibc raises that threshold after each free, and the buffers of partial
  // requests that grew and moved on stay as holes in the heap: resident,
  // uncounted, and the process above its memory budget.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024);  // NOLINT(concurrency-mt-unsafe): no thread yet
  AdServer::CommandLine line;
  std::string error;
  const bool parsed =
      AdServer::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &line, &error);
  const int status = Cli::FinishParse(parsed ? line.parse : Cli::ParseResult::kError,
                                      "quibex-server", error, AdServer::UsageText());
  if (status != Cli::kRunLine) return status;
  switch (line.action) {
    case AdServer::CommandLine::Action::kReports:
      return Reports(line);
    case AdServer::CommandLine::Action::kCampaign:
      return AdServer::RunCampaignCommand(line, stdout, stderr);
    case AdServer::CommandLine::Action::kServe:
      return Serve(line);
  }
  return 1;
}
