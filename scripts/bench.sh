#!/usr/bin/env bash
# Builds the release preset and runs every benchmark, each measurement
# interleaved with its reference in the same run, and prints one table:
# median and spread over the repetitions, and the ratio to the reference.
# Also writes build/bench/results.json, build/bench/report.md and one chart
# per group (build/bench/GROUP.svg).
#
#   scripts/bench.sh                every group
#   scripts/bench.sh cipher message only the named groups
#   scripts/bench.sh --no-build     use the release build as it is
#
# Environment: QUIBEX_BENCH_REPETITIONS (default 9), QUIBEX_BENCH_MIN_TIME
# (seconds per repetition for Google Benchmark programs, default 0.05),
# QUIBEX_JOBS (build jobs, default 6).
#
# Adding a group: add a line to `groups` below. A "lines" program prints one
# JSON line per repetition of each measurement (tools/bench/bench_lines.h
# describes them) and interleaves its measurements with their references
# itself; a "text" program's output goes into the report as it is. A group
# whose program is not built is skipped with a note.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

# name  program under build/release  kind  arguments
groups=(
  "cipher     tools/bench/cipher_bench     lines"
  "message    tools/bench/message_bench    lines"
  "transport  tools/bench/transport_bench  lines"
  "engine     tools/bench/engine_bench     lines"
  "plug-in    tools/bench/plugin_bench     lines"
  "server     tools/bench/server_load     lines"
  "net        tools/bench/net_bench        text  10"
)

build=1
wanted=()
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench: unknown option $arg" >&2; exit 2 ;;
    *) wanted+=("$arg") ;;
  esac
done
export QUIBEX_BENCH_REPETITIONS="${QUIBEX_BENCH_REPETITIONS:-9}"
jobs="${QUIBEX_JOBS:-6}"
release=build/release
out=build/bench

if [ $build -eq 1 ]; then
  mkdir -p build
  cmake --preset release >build/release.configure.log 2>&1 ||
    { cat build/release.configure.log; echo "bench: configure failed" >&2; exit 1; }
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
    printf '%s\tskipped\t%s is not built (the benchmark does not exist yet)\n' \
      "$name" "$path" >>"$out/status.tsv"
    echo "bench: $name skipped: $path is not built" >&2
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
  if [ "$kind" = text ]; then
    [ $rc -eq 0 ] && printf '%s\ttext\t%s\n' "$name" "$out/$name.out" >>"$out/status.tsv"
  else
    grep '^{' "$out/$name.out" >>"$out/lines.jsonl"
    grep -v '^{' "$out/$name.out" >>"$out/$name.log"
    [ $rc -eq 0 ] && printf '%s\tran\t%s\n' "$name" "$path" >>"$out/status.tsv"
  fi
done

host="$(uname -srm), $(nproc) processors"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
[ -n "$cpu" ] && host="$host, $cpu"

awk -v out="$out" -v host="$host" -v when="$(date -u '+%Y-%m-%d %H:%M UTC')" \
    -v reps="$QUIBEX_BENCH_REPETITIONS" '
# Field readers for the result lines: texts hold no double quote.
function text_field(line, key,   s) {
  if (!match(line, "\"" key "\":\"[^\"]*\"")) return ""
  s = substr(line, RSTART + length(key) + 4, RLENGTH - length(key) - 5)
  return s
}
function number_field(line, key,   s) {
  if (!match(line, "\"" key "\":[-+0-9.eE]+")) return ""
  return substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 3) + 0
}
function references(line, list,   s, n) {
  if (!match(line, "\"references\":\\[[^]]*\\]")) return 0
  s = substr(line, RSTART + 14, RLENGTH - 15)
  if (s == "") return 0
  gsub(/^"|"$/, "", s)
  return split(s, list, "\",\"")
}
# The value at fraction p of the sorted samples, interpolated.
function quantile(sorted, n, p,   pos, lo) {
  pos = (n - 1) * p
  lo = int(pos)
  if (lo + 1 >= n) return sorted[n]
  return sorted[lo + 1] + (pos - lo) * (sorted[lo + 2] - sorted[lo + 1])
}
function format_value(v, unit,   suffix, base) {
  base = unit; suffix = ""
  if (index(unit, "/") > 0) { base = substr(unit, 1, index(unit, "/") - 1); suffix = substr(unit, index(unit, "/")) }
  if (base == "ns") {
    if (v >= 1e9) return sprintf("%.3g s%s", v / 1e9, suffix)
    if (v >= 1e6) return sprintf("%.3g ms%s", v / 1e6, suffix)
    if (v >= 1e3) return sprintf("%.3g us%s", v / 1e3, suffix)
    return sprintf("%.3g ns%s", v, suffix)
  }
  return sprintf("%.4g %s", v, unit)
}
function xml(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); return s }
function json(s) { gsub(/\\/, "\\\\", s); gsub(/"/, "\\\"", s); return "\"" s "\"" }

FILENAME ~ /status.tsv$/ {
  split($0, f, "\t")
  ngroups++; group_order[ngroups] = f[1]; status[f[1]] = f[2]; detail[f[1]] = f[3]
  next
}
{
  g = text_field($0, "group")
  if (g == "") next
  note = text_field($0, "note")
  if (note != "") { notes[g] = notes[g] (notes[g] == "" ? "" : "\n") note; next }
  c = text_field($0, "case"); m = text_field($0, "name")
  key = g SUBSEP c SUBSEP m
  if (!(g SUBSEP c in case_seen)) { case_seen[g SUBSEP c] = 1; ncases[g]++; case_order[g, ncases[g]] = c }
  if (!(key in count)) {
    nkeys[g, c]++; key_order[g, c, nkeys[g, c]] = m
    unit[key] = text_field($0, "unit")
    nrefs[key] = references($0, list)
    for (i = 1; i <= nrefs[key]; i++) ref[key, i] = list[i]
  }
  count[key]++
  sample[key, count[key]] = number_field($0, "value")
}
END {
  # Statistics of every measurement.
  for (key in count) {
    n = count[key]
    for (i = 1; i <= n; i++) s[i] = sample[key, i]
    for (i = 2; i <= n; i++) { v = s[i]; for (j = i - 1; j >= 1 && s[j] > v; j--) s[j + 1] = s[j]; s[j + 1] = v }
    median[key] = quantile(s, n, 0.5)
    q1[key] = quantile(s, n, 0.25); q3[key] = quantile(s, n, 0.75)
    lowest[key] = s[1]; highest[key] = s[n]
    spread[key] = median[key] != 0 ? 100 * (q3[key] - q1[key]) / median[key] : 0
  }

  table = out "/table.txt"
  header = sprintf("%-9s %-40s %-34s %12s %7s  %s", "group", "case", "measurement", "median", "spread", "ratio")
  print header > table
  print "spread: interquartile range in % of the median; ratio: median / median of the reference" > table
  md = out "/report.md"
  print "# Benchmarks" > md
  print "" > md
  print "Run " when " on " host ", " reps " repetitions of each measurement, interleaved with their references." > md
  print "Times are processor time per call. Spread is the interquartile range in % of the median;" > md
  print "ratio is the median over the median of the reference measured in the same run (above 1: slower)." > md
  jf = out "/results.json"
  printf "{\"generated\":%s,\"host\":%s,\"repetitions\":%d,\"groups\":[", json(when), json(host), reps > jf

  for (gi = 1; gi <= ngroups; gi++) {
    g = group_order[gi]
    printf "%s{\"group\":%s,\"status\":%s", (gi > 1 ? "," : ""), json(g), json(status[g]) > jf
    print "" > md
    print "## " g > md
    print "" > md
    if (status[g] == "skipped" || status[g] == "failed") {
      print "Group " g " " status[g] ": " detail[g] "." > md
      printf "%-9s %s: %s\n", g, status[g], detail[g] > table
      printf ",\"reason\":%s", json(detail[g]) > jf
      if (status[g] == "skipped") { print "}" > jf; continue }
    }
    if (status[g] == "text") {
      print "Output as the program prints it (no reference):" > md
      print "" > md
      print "```" > md
      file = detail[g]
      while ((getline l < file) > 0) print l > md
      close(file)
      print "```" > md
      printf "%-9s see report.md (text output, no reference)\n", g > table
      print "}" > jf
      continue
    }
    printf ",\"notes\":[" > jf
    nn = split(notes[g], nl, "\n")
    for (i = 1; i <= nn; i++) {
      printf "%s%s", (i > 1 ? "," : ""), json(nl[i]) > jf
      print "- " nl[i] > md
    }
    if (nn > 0) print "" > md
    printf "],\"results\":[" > jf
    print "| case | measurement | median | spread | ratio |" > md
    print "|---|---|---:|---:|---|" > md
    nbars = 0; first = 1
    for (ci = 1; ci <= ncases[g]; ci++) {
      c = case_order[g, ci]
      for (ki = 1; ki <= nkeys[g, c]; ki++) {
        m = key_order[g, c, ki]; key = g SUBSEP c SUBSEP m
        med = format_value(median[key], unit[key])
        sp = sprintf("%.1f%%", spread[key])
        printf "%s{\"case\":%s,\"name\":%s,\"unit\":%s,\"repetitions\":%d,\"median\":%.6g,\"q1\":%.6g,\"q3\":%.6g,\"min\":%.6g,\"max\":%.6g,\"spread_percent\":%.3g,\"ratios\":[", \
          (first ? "" : ","), json(c), json(m), json(unit[key]), count[key], median[key], q1[key], q3[key], lowest[key], highest[key], spread[key] > jf
        first = 0
        shown = 0
        for (r = 1; r <= nrefs[key]; r++) {
          rk = g SUBSEP c SUBSEP ref[key, r]
          if (!(rk in count) || median[rk] == 0) continue
          ratio = median[key] / median[rk]
          printf "%s{\"reference\":%s,\"ratio\":%.4g}", (shown ? "," : ""), json(ref[key, r]), ratio > jf
          rt = sprintf("%.2f x %s", ratio, ref[key, r])
          if (shown == 0) {
            printf "%-9s %-40s %-34s %12s %7s  %s\n", g, c, m, med, sp, rt > table
            print "| " c " | " m " | " med " | " sp " | " rt " |" > md
          } else {
            printf "%-9s %-40s %-34s %12s %7s  %s\n", "", "", "", "", "", rt > table
            print "| | | | | " rt " |" > md
          }
          shown++
          nbars++; bar_label[nbars] = c ": " m " / " ref[key, r]; bar_ratio[nbars] = ratio
        }
        if (shown == 0) {
          printf "%-9s %-40s %-34s %12s %7s  %s\n", g, c, m, med, sp, (nrefs[key] > 0 ? "(reference missing)" : "-") > table
          print "| " c " | " m " | " med " | " sp " | " (nrefs[key] > 0 ? "(reference missing)" : "") " |" > md
        }
        printf "]}" > jf
      }
    }
    print "]}" > jf
    if (nbars > 0) {
      # Log scale in whole decades around 1; each bar runs from 1 to its ratio.
      lo = 1; hi = 1
      for (i = 1; i <= nbars; i++) {
        if (bar_ratio[i] < lo) lo = bar_ratio[i]
        if (bar_ratio[i] > hi) hi = bar_ratio[i]
      }
      lo_decade = int(log(lo) / log(10) - (lo < 1 ? 0.999999 : 0))
      hi_decade = int(log(hi) / log(10) + 0.999999)
      if (hi_decade <= lo_decade) hi_decade = lo_decade + 1
      left = 470; width = 300; rowh = 18; bottom = 30 + nbars * rowh
      svg = out "/" g ".svg"
      printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"11\">\n", left + width + 60, bottom + 24 > svg
      printf "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n" > svg
      printf "<text x=\"4\" y=\"16\" font-size=\"13\" font-weight=\"bold\">%s: median / median of the reference (log scale)</text>\n", xml(g) > svg
      for (d = lo_decade; d <= hi_decade; d++) {
        x = left + width * (d - lo_decade) / (hi_decade - lo_decade)
        printf "<line x1=\"%.1f\" y1=\"26\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\"%s/>\n", x, x, bottom, (d == 0 ? "black" : "#bbbbbb"), (d == 0 ? "" : " stroke-dasharray=\"3,2\"") > svg
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%g</text>\n", x, bottom + 14, 10 ^ d > svg
      }
      one = left + width * (0 - lo_decade) / (hi_decade - lo_decade)
      for (i = 1; i <= nbars; i++) {
        y = 30 + (i - 1) * rowh
        x = left + width * (log(bar_ratio[i]) / log(10) - lo_decade) / (hi_decade - lo_decade)
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 6, y + 12, xml(bar_label[i]) > svg
        printf "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"/>\n", (x < one ? x : one), y + 2, (x < one ? one - x : x - one), rowh - 4, (bar_ratio[i] > 1 ? "#c0504d" : "#4f81bd") > svg
        printf "<text x=\"%.1f\" y=\"%d\">%.2f</text>\n", (x > one ? x : one) + 4, y + 12, bar_ratio[i] > svg
      }
      print "</svg>" > svg
      close(svg)
      print "" > md
      print "![" g "](" g ".svg)" > md
    }
  }
  print "]}" > jf
}' "$out/status.tsv" "$out/lines.jsonl"

cat "$out/table.txt"
echo
echo "bench: results in $out/results.json, report in $out/report.md"
if [ $failed -ne 0 ]; then
  echo "bench: $failed group(s) failed" >&2
  exit 1
fi
