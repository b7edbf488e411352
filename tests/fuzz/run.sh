#!/usr/bin/env bash
# Runs the message parse fuzzer for a while from the committed seeds.
#   tests/fuzz/run.sh BUILD_DIR SECONDS
# BUILD_DIR is a build of the fuzz preset. The corpus grows in a fresh
# temporary folder, so the committed seeds stay as they are. Exits non-zero if
# the fuzzer found anything; the findings are kept in BUILD_DIR/fuzz-findings.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
fuzzer="$build_dir/tests/fuzz/message_parse_fuzz"
if [ ! -x "$fuzzer" ]; then
  echo "$fuzzer not found: build the fuzz preset first" \
       "(cmake --preset fuzz -B $build_dir && cmake --build $build_dir)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/message_parse_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/findings"
cp "$here"/corpus/* "$work/corpus/"

ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
  "$fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
            -artifact_prefix="$work/findings/" "$work/corpus"
status=$?

if [ $status -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  mkdir -p "$build_dir/fuzz-findings"
  cp "$work"/findings/* "$build_dir/fuzz-findings/" 2>/dev/null
  echo "message_parse_fuzz found a problem (exit $status); inputs kept in" \
       "$build_dir/fuzz-findings" >&2
  exit 1
fi
echo "message_parse_fuzz: nothing found in $seconds s"
