/*
 * Counts the server's events and writes them out as Prometheus text. The On... methods add to
 * counters and a histogram that live in the registry; Text takes a snapshot of the registry and
 * appends families built on the spot from the samplers. Counters with fixed labels are made in the
 * constructor and found through maps, while those for console requests are made when a route and
 * status first occur together.
 */
#include "server/console/console_metrics.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <vector>

#include "ade/message.h"

namespace AdServer {
namespace {

// The kinds with a label of their own; every other kind counts as "other"
// (key 0).
const std::pair<int, const char*> kKinds[] = {
    {ADE::kZoneKind, "zone"}, {ADE::kFileKind, "file"}, {ADE::kReportKind, "report"}, {0, "other"}};

// OnReport looks outcomes up with at(), which throws for one that has no row here.
const std::pair<ReportOutcome, const char*> kReportResults[] = {
    {ReportOutcome::kStored, "stored"},
    {ReportOutcome::kDuplicate, "duplicate"},
    {ReportOutcome::kRefused, "refused"}};

const char* RouteName(ConsoleRoute route) {
  // There is no default case, so a compiler that warns of unhandled enumerators can point to a new
  // route.
  switch (route) {
    case ConsoleRoute::kPage:
      return "page";
    case ConsoleRoute::kLogin:
      return "login";
    case ConsoleRoute::kStatic:
      return "static";
    case ConsoleRoute::kApi:
      return "api";
    case ConsoleRoute::kChart:
      return "chart";
    case ConsoleRoute::kMetrics:
      return "metrics";
    case ConsoleRoute::kOther:
      break;
  }
  return "other";
}

// Folds every kind without a row in kKinds into 0. The result is therefore always a key of
// request_counters_, and the number of time series stays fixed whatever kinds clients send.
int KindKey(std::int32_t kind) {
  for (const auto& k : kKinds) {
    if (k.first == kind) return kind;
  }
  return 0;
}

// A family with one unlabelled value that bypasses the registry. The value goes into both the
// counter and the gauge slot, because the serializer reads the one that `type` selects.
prometheus::MetricFamily Single(const char* name, const char* help, prometheus::MetricType type,
                                double value) {
  prometheus::MetricFamily family;
  family.name = name;
  family.help = help;
  family.type = type;
  prometheus::ClientMetric metric;
  metric.counter.value = value;
  metric.gauge.value = value;
  family.metric.push_back(metric);
  return family;
}

}  // namespace

// Members are initialised in the order of their declaration, so registry_ must stay declared ahead
// of the references taken from it; the registry owns what they refer to. The histogram's bounds
// are in seconds and must ascend: a commit of 0.003 s first counts in the bucket up to 0.005, and
// one above 10 s only in the +Inf bucket.
ConsoleMetrics::ConsoleMetrics(Samplers samplers)
    : samplers_(std::move(samplers)),
      requests_(prometheus::BuildCounter()
                    .Name("quibex_requests_total")
                    .Help("Ad protocol requests by kind and outcome.")
                    .Register(registry_)),
      reports_(prometheus::BuildCounter()
                   .Name("quibex_reports_total")
                   .Help("Display report messages: stored, duplicate (acknowledged again) or "
                         "refused.")
                   .Register(registry_)),
      console_requests_(prometheus::BuildCounter()
                            .Name("quibex_console_requests_total")
                            .Help("Requests to the console by route and HTTP status.")
                            .Register(registry_)),
      banner_bytes_(prometheus::BuildCounter()
                        .Name("quibex_banner_bytes_served_total")
                        .Help("Bytes of banner files in file replies.")
                        .Register(registry_)
                        .Add({})),
      commit_seconds_(prometheus::BuildHistogram()
                          .Name("quibex_report_commit_seconds")
                          .Help("Time from handing a report to the store until it was committed.")
                          .Register(registry_)
                          .Add({}, prometheus::Histogram::BucketBoundaries{
                                       0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                       0.5, 1, 2.5, 5, 10})) {
  // Four kinds by two outcomes make eight counters, each exported as 0 before its first request.
  for (const auto& kind : kKinds) {
    for (bool answered : {true, false}) {
      request_counters_[{kind.first, answered}] =
          &requests_.Add({{"kind", kind.second}, {"outcome", answered ? "answered" : "refused"}});
    }
  }
  for (const auto& result : kReportResults) {
    report_counters_[result.first] = &reports_.Add({{"result", result.second}});
  }
}

prometheus::Counter& ConsoleMetrics::Request(std::int32_t kind, bool answered) {
  // at() finds an entry for any kind, since KindKey yields only keys that the constructor filled
  // in for both outcomes.
  return *request_counters_.at({KindKey(kind), answered});
}

void ConsoleMetrics::OnRequest(std::int32_t kind, bool answered) {
  Request(kind, answered).Increment();
}

void ConsoleMetrics::OnReport(ReportOutcome outcome, double commit_seconds) {
  report_counters_.at(outcome)->Increment();
  // A refused report with no commit time is left out, as its 0 would pull the histogram towards
  // fast commits. Two stored, one duplicate and one refused with time 0 give four reports but
  // three observations.
  if (outcome != ReportOutcome::kRefused || commit_seconds > 0) {
    commit_seconds_.Observe(commit_seconds);
  }
}

void ConsoleMetrics::OnBannerBytes(std::size_t bytes) {
  banner_bytes_.Increment(static_cast<double>(bytes));
}

void ConsoleMetrics::OnConsoleRequest(ConsoleRoute route, int code) {
  // Family::Add returns the existing counter for labels it has seen; it
  // locks for itself.
  console_requests_.Add({{"route", RouteName(route)}, {"code", std::to_string(code)}}).Increment();
}

// The samplers run on the calling thread, one after another, so the values in one text can stem
// from slightly different moments. They must bear being called from whichever threads ask for the
// text.
std::string ConsoleMetrics::Text() const {
  std::vector<prometheus::MetricFamily> families = registry_.Collect();
  // Calling an empty std::function throws, so each sampler is tested first and reads as 0 when it
  // is not set.
  families.push_back(Single(
      "quibex_open_connections", "Ad protocol connections open now.", prometheus::MetricType::Gauge,
      samplers_.open_connections ? static_cast<double>(samplers_.open_connections()) : 0.0));
  // Exported as a counter, so the sampler has to return a running total; a drop would look like a
  // restart to Prometheus.
  families.push_back(Single(
      "quibex_log_lines_dropped_total", "Log lines dropped because the log queue was full.",
      prometheus::MetricType::Counter,
      samplers_.log_lines_dropped ? static_cast<double>(samplers_.log_lines_dropped()) : 0.0));
  families.push_back(
      Single("quibex_memory_used_bytes",
             "Bytes counted against the memory budget: requests, queued replies, kept banners.",
             prometheus::MetricType::Gauge,
             samplers_.memory_used ? static_cast<double>(samplers_.memory_used()) : 0.0));
  // A plain number fixed at construction, so there is no function to test.
  families.push_back(Single("quibex_memory_budget_bytes", "The memory budget (--max-memory).",
                            prometheus::MetricType::Gauge,
                            static_cast<double>(samplers_.memory_budget)));
  families.push_back(
      Single("quibex_reading_paused_connections", "Connections not read now for the memory budget.",
             prometheus::MetricType::Gauge,
             samplers_.reading_paused ? static_cast<double>(samplers_.reading_paused()) : 0.0));
  families.push_back(Single(
      "quibex_send_timeout_closes_total",
      "Connections closed because their reply made no progress for --send-timeout.",
      prometheus::MetricType::Counter,
      samplers_.send_timeout_closes ? static_cast<double>(samplers_.send_timeout_closes()) : 0.0));
  families.push_back(Single("quibex_loop_lag_seconds",
                            "How late the most delayed event loop ran in about the last second.",
                            prometheus::MetricType::Gauge,
                            samplers_.loop_lag_seconds ? samplers_.loop_lag_seconds() : 0.0));
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace AdServer
