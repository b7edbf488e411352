/*
 * Ties each Google Benchmark run back to its Measurement and prints it as a result line. Register
 * files the Measurement in a shared map under the same name it gives the library, so it must be
 * called before RunBenchmarks. The reporter then gathers the runs and looks each one up by that
 * name once all have finished.
 */
#include "tools/bench/gbench_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {
namespace {

// Registered measurements by benchmark name ("group/case/name").
std::map<std::string, Measurement>& Registry() {
  static std::map<std::string, Measurement> registry;
  return registry;
}

// Collects the repetitions, which arrive in random order, and prints them at
// the end in the order of registration, each measurement's repetitions in a
// row.
class LineReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With several repetitions the library also reports aggregates such as mean and median; only
      // the raw repetitions are kept.
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred) {
        GetErrorStream() << run.benchmark_name() << ": " << run.error_message << "\n";
        failed_ = true;
        continue;
      }
      runs_.push_back(run);
    }
  }

  void Finalize() override {
    std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
      return std::make_pair(a.family_index, a.repetition_index) <
             std::make_pair(b.family_index, b.repetition_index);
    });
    for (const Run& run : runs_) Print(run);
    std::fflush(stdout);
  }

  bool failed() const { return failed_; }

 private:
  static void Print(const Run& run) {
    // function_name is the name as registered, without the suffixes that further settings add to
    // benchmark_name(), so it matches the map's key.
    const auto found = Registry().find(run.run_name.function_name);
    if (found == Registry().end()) return;
    const Measurement& m = found->second;
    const int repetition = static_cast<int>(std::max<std::int64_t>(run.repetition_index, 0));
    const double ns = run.GetAdjustedCPUTime() * Scale(run.time_unit);
    PrintSample(m, "ns", repetition, ns);
    const auto items = run.counters.find("items");
    // The counter holds items per call and ns is the time per call: 250000 ns with 1000 items
    // gives 250 ns/item. The test for more than 0 also prevents a division by zero.
    if (items != run.counters.end() && items->second.value > 0) {
      Measurement per_item{m.group, m.kase, m.name + " per item", {}};
      PrintSample(per_item, "ns/item", repetition, ns / items->second.value);
    }
  }

  // Nanoseconds per unit.
  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1.0;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1.0;
  }

  std::vector<Run> runs_;
  bool failed_ = false;
};

// Read on the main thread before any benchmark starts.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  // A variable that is set but empty counts as unset, so no flag is built without a value.
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

benchmark::internal::Benchmark* Register(const Measurement& m,
                                         std::function<void(benchmark::State&)> body) {
  const std::string name = m.group + "/" + m.kase + "/" + m.name;
  // Names must be unique: a second registration under the same name replaces the Measurement that
  // both benchmarks print.
  Registry()[name] = m;
  return benchmark::RegisterBenchmark(name.c_str(), std::move(body));
}

int RunBenchmarks(int argc, char** argv) {
  // Defaults first, so that the same flags on the command line win.
  std::vector<std::string> defaults = {
      "--benchmark_repetitions=" + EnvOr("QUIBEX_BENCH_REPETITIONS", "9"),
      "--benchmark_min_time=" + EnvOr("QUIBEX_BENCH_MIN_TIME", "0.05"),
      "--benchmark_enable_random_interleaving=true",
  };
  std::vector<char*> args = {argv[0]};
  // These pointers reach into the strings of defaults, which must stay unchanged while args is in
  // use.
  for (std::string& d : defaults) args.push_back(&d[0]);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  // Initialize removes the flags it knows and lowers count, so anything left after the program
  // name is unrecognized.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  LineReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}

}  // namespace bench
