// AdServer::ConsoleMetrics: the server's metrics in the Prometheus text
// format, for the console's /metrics.
//
//   quibex_requests_total{kind, outcome}      ad protocol requests: kind zone,
//                                             file, report or other; outcome
//                                             answered or refused
//   quibex_reports_total{result}              report messages: stored,
//                                             duplicate or refused
//   quibex_banner_bytes_served_total          banner file bytes in file replies
//   quibex_report_commit_seconds              histogram: from handing a report
//                                             to the store until committed
//   quibex_open_connections                   ad protocol connections open now
//   quibex_log_lines_dropped_total            log lines the log queue dropped
//   quibex_memory_used_bytes                  counted against the memory budget:
//                                             requests being received, replies
//                                             queued, kept banner frames
//   quibex_memory_budget_bytes                the budget (--max-memory)
//   quibex_reading_paused_connections         connections not read now for the budget
//   quibex_send_timeout_closes_total          connections closed because their
//                                             reply made no progress
//   quibex_loop_lag_seconds                   how late the most delayed event loop
//                                             ran in about the last second
//   quibex_console_requests_total{route, code}  the console's own requests
//
// Every label combination is there from the start, at zero. The counters
// are prometheus-cpp's; the values that the server keeps itself (open
// connections, dropped log lines, the budget's use, paused reading, send
// time-outs, loop lag) are read from the samplers when the text is made.
//
// Thread safety: every operation may be called from any thread at once.
// Ownership: owns its registry; the samplers must outlive it.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_METRICS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_METRICS_H_

#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "server/core/server_observer.h"

namespace AdServer {

// What the console answers a request with, as a metric label.
enum class ConsoleRoute { kPage, kLogin, kStatic, kApi, kChart, kMetrics, kOther };

class ConsoleMetrics : public ServerObserver {
 public:
  struct Samplers {
    std::function<std::size_t()> open_connections;
    std::function<std::uint64_t()> log_lines_dropped;
    std::function<std::uint64_t()> memory_used;
    std::uint64_t memory_budget = 0;
    std::function<std::size_t()> reading_paused;
    std::function<std::uint64_t()> send_timeout_closes;
    std::function<double()> loop_lag_seconds;
  };

  explicit ConsoleMetrics(Samplers samplers);

  void OnRequest(std::int32_t kind, bool answered) override;
  void OnReport(ReportOutcome outcome, double commit_seconds) override;
  void OnBannerBytes(std::size_t bytes) override;
  // A console request answered with HTTP status `code`.
  void OnConsoleRequest(ConsoleRoute route, int code);

  // The exposition text of every metric.
  std::string Text() const;

 private:
  prometheus::Counter& Request(std::int32_t kind, bool answered);

  const Samplers samplers_;
  prometheus::Registry registry_;
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Counter>& reports_;
  prometheus::Family<prometheus::Counter>& console_requests_;
  // The counters of the fixed label values, made once; looked up without a
  // lock (the maps do not change after construction).
  std::map<std::pair<int, bool>, prometheus::Counter*> request_counters_;
  std::map<ReportOutcome, prometheus::Counter*> report_counters_;
  prometheus::Counter& banner_bytes_;
  prometheus::Histogram& commit_seconds_;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_METRICS_H_
