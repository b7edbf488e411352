#!/usr/bin/env bash
# Runs every libFuzzer harness for a bounded time from its committed seeds.
#   tests/fuzz/run.sh BUILD_DIR SECONDS
# BUILD_DIR is a build of the fuzz preset. Every NAME.cpp here that ends in
# "_fuzz" is a harness; its seeds are in corpus/NAME. SECONDS is the budget of
# the whole run, shared evenly by the harnesses (at least 1 s each). Each
# corpus grows in a fresh temporary folder, so the committed seeds stay as
# they are. Exits non-zero if a harness is missing or found anything; the
# findings are kept in BUILD_DIR/fuzz-findings/NAME. Inputs are at most 4096
# bytes unless the harness says otherwise in a line "// fuzz-max-len: N".
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

names=()
for source in "$here"/*_fuzz.cpp; do
  names+=("$(basename "$source" .cpp)")
done
per_target=$((seconds / ${#names[@]}))
[ "$per_target" -lt 1 ] && per_target=1

work=$(mktemp -d "${TMPDIR:-/tmp}/quibex_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs one harness; prints "NAME: N executions in S s" or what went wrong.
run_one() {
  local name=$1
  local fuzzer="$build_dir/tests/fuzz/$name"
  if [ ! -x "$fuzzer" ]; then
    echo "$name: $fuzzer not found: build the fuzz preset first" \
         "(cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    return 1
  fi
  local max_len
  max_len=$(sed -n 's|^// fuzz-max-len: *\([0-9]*\).*|\1|p' "$here/$name.cpp")
  mkdir -p "$work/$name/corpus" "$work/$name/findings"
  if [ -d "$here/corpus/$name" ]; then
    cp "$here/corpus/$name"/* "$work/$name/corpus/" 2>/dev/null
  fi
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
    "$fuzzer" -max_total_time="$per_target" -max_len="${max_len:-4096}" -print_final_stats=1 \
              -artifact_prefix="$work/$name/findings/" "$work/$name/corpus" \
              >"$work/$name/log" 2>&1
  local status=$?
  if [ $status -ne 0 ] || [ -n "$(ls -A "$work/$name/findings")" ]; then
    tail -n 40 "$work/$name/log" >&2
    mkdir -p "$build_dir/fuzz-findings/$name"
    cp "$work/$name"/findings/* "$build_dir/fuzz-findings/$name/" 2>/dev/null
    cp "$work/$name/log" "$build_dir/fuzz-findings/$name/log"
    echo "$name found a problem (exit $status); inputs kept in" \
         "$build_dir/fuzz-findings/$name" >&2
    return 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log")
  echo "$name: nothing found, ${runs:-?} executions in $per_target s"
}

failed=0
for name in "${names[@]}"; do
  run_one "$name" || failed=$((failed + 1))
done
[ $failed -eq 0 ]
