/*
 * Runs one thread per simulated plug-in and one more that rewrites the progress file, and turns
 * the counters they share into the returned counts. A plug-in thread builds each message, passes
 * it through Ask for one exchange and judges the reply itself. Only reports are retried; a failed
 * zone or file request just leaves its counter lower. Run joins the plug-in threads before it
 * clears running_, so the final files and counts come from settled values.
 */
#include "tools/bench/plugin_swarm.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "plugin/place_table.h"
#include "server/testing/server_process.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// On a failed exchange *reply keeps its old content, but a reply of another kind still overwrites
// it, so read it only after true.
bool Ask(std::uint16_t port, const ADE::Message& request, ADE::Message* reply) {
  std::string bytes;
  if (!AdServer::test::Exchange(port, Bytes(request), &bytes, 15000, 0)) return false;
  *reply = ADE::Message(bytes.data(), static_cast<int>(bytes.size()));
  return reply->kind == request.kind;
}

ADE::Message Report(int plugin, int k, const std::string& client_data) {
  ADE::Message report(ADE::kReportKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
  char stamp[32];
  // Plug-in 7's report 3 gets 20261223000070003. The ids stay distinct within a run while plug-in
  // numbers have at most five digits and report numbers at most four.
  std::snprintf(stamp, sizeof stamp, "20261223%05d%04d", plugin, k);
  report.reportId = stamp;
  report.sentTime = "2026.12.23 1:0:0";
  ADE::DisplayReport line;
  // The place moves on with each report: plug-in 2 uses indexes 2, 3, 4, which PlaceOf wraps to 2,
  // 3, 0.
  line.placeId = PlaceOf(plugin + k);
  line.contentName = "banner.gif";
  line.averageFraction = "0.9";
  line.averageSizeRatio = "0.61";
  line.displayTime = std::to_string(1000 + k);
  line.reportTime = report.sentTime;
  line.applicationId = "DUNVIKCOMMON";
  report.AppendDisplayReport(line);
  report.SetBlob2(client_data.data(), static_cast<int>(client_data.size()));
  return report;
}

class Swarm {
 public:
  explicit Swarm(const SwarmOptions& options)
      : options_(options), deadline_(Clock::now() + std::chrono::seconds(options.seconds)) {}

  SwarmCounts Run() {
    std::vector<std::thread> plugins;
    plugins.reserve(static_cast<std::size_t>(options_.plugins));
    for (int i = 0; i < options_.plugins; ++i) plugins.emplace_back([this, i] { Plugin(i); });
    std::thread progress([this] { Progress(); });
    for (auto& t : plugins) t.join();
    running_ = false;
    progress.join();
    // The progress thread may have written last before the final acknowledgements. Writing after
    // its join also keeps two writers off the same partial file.
    WriteProgress();
    if (!options_.acknowledged_file.empty()) {
      // No lock is needed, since the threads that append have been joined. The lines stand in
      // order of acknowledgement, not by plug-in.
      std::ofstream out(options_.acknowledged_file, std::ios::trunc);
      for (const std::string& data : acknowledged_data_) out << data << '\n';
    }
    SwarmCounts counts;
    counts.reports = options_.plugins * options_.reports;
    counts.attempts = attempts_;
    counts.acknowledged = acknowledged_;
    counts.zones = zones_;
    counts.files = files_;
    return counts;
  }

 private:
  void Plugin(int index) {
    ADE::Message zone(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
    zone.zone = "DUNVIKCOMMON_MAINZONE";
    ADE::Message reply;
    if (Ask(options_.port, zone, &reply) && !reply.bannerItems.empty()) {
      ++zones_;
      ADE::Message file(ADE::kFileKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
      file.placeId = reply.bannerItems[0].placeId;
      file.contentName = reply.bannerItems[0].contentName;
      if (Ask(options_.port, file, &reply) && !reply.blob1.empty()) ++files_;
    }
    for (int k = 0; k < options_.reports; ++k) {
      // A game between two displays.
      if (k > 0 && options_.pause_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.pause_ms));
      }
      const std::string client_data = "run " + options_.run + " plug-in " + std::to_string(index) +
                                      " report " + std::to_string(k);
      // Built once, outside the retry loop, so that every resend carries the same id and client
      // data and counts as the same report.
      const ADE::Message report = Report(index, k, client_data);
      // The deadline is checked between attempts only, so an exchange under way may run past it.
      while (Clock::now() < deadline_) {
        ++attempts_;
        if (Ask(options_.port, report, &reply) && reply.reportId == report.reportId) {
          ++acknowledged_;
          std::lock_guard<std::mutex> lock(mutex_);
          acknowledged_data_.push_back(client_data);
          break;
        }
        // The report stays with the plug-in and goes again a little later.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
  }

  void Progress() {
    while (running_) {
      WriteProgress();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  void WriteProgress() {
    if (options_.progress_file.empty()) return;
    const std::string partial = options_.progress_file + ".new";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the rename puts it in place of the old file.
    std::ofstream(partial, std::ios::trunc) << "acknowledged " << acknowledged_ << " of "
                                            << options_.plugins * options_.reports << "\n";
    std::error_code ignored;
    std::filesystem::rename(partial, options_.progress_file, ignored);
  }

  const SwarmOptions options_;
  const Clock::time_point deadline_;
  std::atomic<bool> running_{true};
  std::atomic<long> attempts_{0};
  std::atomic<int> acknowledged_{0};
  std::atomic<int> zones_{0};
  std::atomic<int> files_{0};
  std::mutex mutex_;
  std::vector<std::string> acknowledged_data_;  // guarded by mutex_
};

}  // namespace

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

const char* PlaceOf(int index) {
  const int i = index % 4;
  // Page 0 is a paid game's, page 1 a free game's.
  return QUIBEX::PlaceId(i < 2, i % 2);
}

SwarmCounts RunSwarm(const SwarmOptions& options) { return Swarm(options).Run(); }

}  // namespace bench
