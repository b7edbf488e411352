#!/usr/bin/env bash
# Builds the release preset and runs every benchmark, each measurement
# interleaved with its reference in the same run, and prints one table:
# median and spread over the repetitions, and the ratio to the reference,
# paired: one ratio per repetition of a subject and its reference measured
# back to back (in alternating or shuffled order), shown as the median ratio
# with its lowest and highest.
# scripts/bench_report.py writes it, with build/bench/results.json,
# build/bench/report.md and one chart per group (build/bench/GROUP.svg), from
# the result lines collected here.
#
#   scripts/bench.sh                every group
#   scripts/bench.sh cipher message only the named groups
#   scripts/bench.sh --no-build     use the release build as it is
#
# Environment: QUIBEX_BENCH_REPETITIONS (default 9), QUIBEX_BENCH_MIN_TIME
# (seconds per repetition for Google Benchmark programs, default 0.05),
# QUIBEX_JOBS (build jobs, default 6), QUIBEX_BENCH_SERVER_PROCESSORS (the
# server group's processors for the servers, default 4; the load gets up to
# twice as many others, and on fewer than 4 the group's rows are skipped),
# QUIBEX_BENCH_NO_POSTGRES (set: the server group leaves out its PostgreSQL
# rows), QUIBEX_BENCH_SERVER (another quibex-server program for the server
# group to measure).
#
# Adding a group: add a line to `groups` below. A "lines" program prints one
# JSON line per repetition of each measurement (tools/bench/bench_lines.h
# describes them) and interleaves its measurements with their references
# itself, giving a subject and its reference the same repetition number when
# they were measured back to back; a "text" program's output goes into the
# report as it is.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
. scripts/common.sh

# name  program under build/release  kind  arguments
groups=(
  "cipher     tools/bench/cipher_bench     lines"
  "message    tools/bench/message_bench    lines"
  "transport  tools/bench/transport_bench  lines"
  "engine     tools/bench/engine_bench     lines"
  "plug-in    tools/bench/plugin_bench     lines"
  "server     tools/bench/server_load     lines"
  "writer     tools/bench/writer_bench    lines"
  "cluster    tools/bench/server_load     lines  --cluster"
  "net        tools/bench/net_bench        text  10"
  "slow-readers tools/bench/slow_readers   text  200 5"
  "console    tools/bench/console_bench    text  --csv build/bench/console.csv"
  "console-page tools/bench/console_page_bench text"
)

build=1
wanted=()
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench: unknown option $arg" >&2; exit 2 ;;
    *) wanted+=("$arg") ;;
  esac
done
export QUIBEX_BENCH_REPETITIONS="${QUIBEX_BENCH_REPETITIONS:-9}"
jobs="${QUIBEX_JOBS:-6}"
release=build/release
out=build/bench
# The system's Python, where Debian's python3-matplotlib is installed; the
# first python3 on the path may be another installation.
python=/usr/bin/python3

if ! "$python" -c 'import matplotlib' 2>/dev/null; then
  echo "bench: the report's charts need matplotlib for $python. Install it with:" >&2
  echo "  sudo apt-get install -y python3-matplotlib" >&2
  exit 1
fi

if [ $build -eq 1 ]; then
  mkdir -p build
  configure_preset release || { echo "bench: configure failed" >&2; exit 1; }
  if grep -q '^benchmark_DIR:PATH=benchmark_DIR-NOTFOUND' "$release/CMakeCache.txt"; then
    echo "bench: Google Benchmark is missing. Install it with:" >&2
    echo "  sudo apt-get install -y libbenchmark-dev" >&2
    exit 1
  fi
  cmake --build --preset release -j "$jobs" >build/release.build.log 2>&1 ||
    { tail -n 40 build/release.build.log; echo "bench: build failed" >&2; exit 1; }
fi

rm -rf "$out"
mkdir -p "$out"
: >"$out/lines.jsonl"
: >"$out/status.tsv"
failed=0
for entry in "${groups[@]}"; do
  read -r name program kind args <<<"$entry"
  if [ ${#wanted[@]} -gt 0 ] && ! printf '%s\n' "${wanted[@]}" | grep -qx -- "$name"; then
    continue
  fi
  path="$release/$program"
  if [ ! -x "$path" ]; then
    failed=$((failed + 1))
    printf '%s\tfailed\t%s is not built\n' "$name" "$path" >>"$out/status.tsv"
    echo "bench: $name failed: $path is not built" >&2
    continue
  fi
  echo "bench: running $name ($path)" >&2
  # shellcheck disable=SC2086  # the arguments are words
  "$path" ${args:-} >"$out/$name.out" 2>"$out/$name.log"
  rc=$?
  if [ $rc -ne 0 ]; then
    failed=$((failed + 1))
    printf '%s\tfailed\t%s exited with %d (see %s)\n' "$name" "$path" $rc "$out/$name.log" \
      >>"$out/status.tsv"
    tail -n 20 "$out/$name.log" >&2
  fi
  if [ "$name" = console ] && [ -s "$out/console.csv" ]; then
    # Time against entries, before and after the roll-ups.
    "$python" scripts/console_chart.py "$out/console.csv" "$out/console.svg" ||
      echo "bench: the console chart could not be drawn" >&2
  fi
  if [ "$kind" = text ]; then
    [ $rc -eq 0 ] && printf '%s\ttext\t%s\n' "$name" "$out/$name.out" >>"$out/status.tsv"
  else
    grep '^{' "$out/$name.out" >>"$out/lines.jsonl"
    grep -v '^{' "$out/$name.out" >>"$out/$name.log"
    [ $rc -eq 0 ] && printf '%s\tran\t%s\n' "$name" "$path" >>"$out/status.tsv"
  fi
done

# The report: results.json, report.md, table.txt (printed) and the charts.
"$python" scripts/bench_report.py "$out" "$QUIBEX_BENCH_REPETITIONS" ||
  { echo "bench: the report could not be written" >&2; exit 1; }
echo
echo "bench: results in $out/results.json, report in $out/report.md"
if [ $failed -ne 0 ]; then
  echo "bench: $failed group(s) failed" >&2
  exit 1
fi
