#!/usr/bin/env bash
# Builds and runs every test suite, the cheap ones first so that they fail
# fast: the suites are those of all_suites below, in that order, each
# described in the README's table of suites (the lint suite checks that the
# two name the same suites in the same order).
# Exits non-zero if any suite failed or could not run.
#
#   scripts/test-all.sh            all suites
#   scripts/test-all.sh dev tsan   only the named ones
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

all_suites=(lint tsa dev pg browser asan tsan win64 win32 fuzz package)
suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=("${all_suites[@]}")
jobs="${QUIBEX_JOBS:-$(nproc)}"
fuzz_seconds="${QUIBEX_FUZZ_SECONDS:-60}"

if ! bash scripts/install-deps.sh; then
  echo "test-all: dependencies missing; no suite ran" >&2
  exit 1
fi

# The Windows suites' end-to-end tests drive their programs under Wine from
# the native side, with the native server, inspector and test driver of the
# dev build.
build_native_e2e() {
  configure_preset dev || return 1
  cmake --build --preset dev -j "$jobs" --target e2e_tests
}

run_ctest_suite() {
  local preset="$1"
  local extra=()
  case "$preset" in
    win64|win32)
      build_native_e2e || return 1
      extra=("-DQUIBEX_NATIVE_BUILD_DIR=$PWD/build/dev") ;;
  esac
  configure_preset "$preset" ${extra[@]+"${extra[@]}"} || return 1
  cmake --build --preset "$preset" -j "$jobs" || return 1
  # One wine server for the whole suite instead of one that comes and goes
  # between test programs.
  case "$preset" in
    win64) wine_prefix_up "$PWD/build/win64/wineprefix" /usr/lib/wine/wine64 win64 ;;
    win32) wine_prefix_up "$PWD/build/win32/wineprefix" /usr/lib/wine/wine win32 ;;
  esac
  ctest --preset "$preset" -j "$jobs"
}

run_build_suite() {
  local preset="$1"
  configure_preset "$preset" || return 1
  cmake --build --preset "$preset" -j "$jobs"
}

run_pg_suite() {
  configure_preset dev || return 1
  cmake --build --preset dev -j "$jobs" --target report_store_pg_tests server_pg_tests console_pg_tests ||
    return 1
  ctest --preset pg -j "$jobs"
}

run_browser_suite() {
  configure_preset dev || return 1
  cmake --build --preset dev -j "$jobs" --target console_browser_tests \
    console_campaign_browser_tests quibex-server || return 1
  ctest --preset browser
}

run_fuzz_suite() {
  configure_preset fuzz || return 1
  cmake --build --preset fuzz -j "$jobs" || return 1
  bash tests/fuzz/run.sh build/fuzz "$fuzz_seconds"
}

mkdir -p build
passed=0
failed=0
summary=()
for suite in "${suites[@]}"; do
  echo "=== suite $suite"
  start=$SECONDS
  case "$suite" in
    dev|asan|tsan|win64|win32) run_ctest_suite "$suite" ;;
    lint) bash scripts/lint.sh ;;
    tsa) run_build_suite tsa ;;
    pg) run_pg_suite ;;
    browser) run_browser_suite ;;
    fuzz) run_fuzz_suite ;;
    package) QUIBEX_JOBS="$jobs" bash scripts/check-packages.sh ;;
    *) echo "unknown suite: $suite" >&2; false ;;
  esac
  rc=$?
  case "$suite" in win64|win32) wine_prefix_down "$PWD/build/$suite/wineprefix" ;; esac
  took=$((SECONDS - start))
  if [ $rc -eq 0 ]; then
    passed=$((passed + 1)); summary+=("  $suite: passed (${took}s)")
  else
    failed=$((failed + 1)); summary+=("  $suite: FAILED (${took}s)")
  fi
done

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "suites: $passed passed, $failed failed"
[ $failed -eq 0 ]
