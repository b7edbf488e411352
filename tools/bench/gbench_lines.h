// Google Benchmark programs that print bench_lines.h result lines.
//
// A program registers its measurements with Register and ends main with
// RunBenchmarks. Every measurement runs in several repetitions, in random
// order across all measurements of the program, so that a measurement and
// its reference see the same state of a shared, noisy machine. Each
// repetition gives one line: the processor time of one call in nanoseconds.
// A measurement that sets the user counter "items" to the number of items it
// handles per call also gives "<name> per item" in ns/item.
//
// Environment: QUIBEX_BENCH_REPETITIONS (default 9) and
// QUIBEX_BENCH_MIN_TIME (seconds per repetition, default 0.05). Flags of
// Google Benchmark given on the command line win over both.
//
// Thread safety: call from the main thread only.
#ifndef QUIBEX_TOOLS_BENCH_GBENCH_LINES_H_
#define QUIBEX_TOOLS_BENCH_GBENCH_LINES_H_

#include <benchmark/benchmark.h>

#include <functional>

#include "tools/bench/bench_lines.h"

namespace bench {

// Registers `body` as the measurement `m`; returns the benchmark for further
// settings (never null).
benchmark::internal::Benchmark* Register(const Measurement& m,
                                         std::function<void(benchmark::State&)> body);

// Runs every registered measurement and prints its lines. 0 on success, 1
// when a flag was not understood or a measurement reported an error.
int RunBenchmarks(int argc, char** argv);

}  // namespace bench

#endif  // QUIBEX_TOOLS_BENCH_GBENCH_LINES_H_
