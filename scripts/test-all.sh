#!/usr/bin/env bash
# Builds and runs every test suite, the cheap ones first so that they fail
# fast:
#   lint   clang-format and clang-tidy (scripts/lint.sh)
#   tsa    clang build of every target with the thread-safety analysis and
#          warnings as errors (build only)
#   dev    native GCC debug build and its tests
#   pg     the report store's and the console's query cases and the server
#          processes (the console's too) on a PostgreSQL
#          server each test program starts for itself (dev build, label pg;
#          the other suites leave these out and run the store's cases on
#          SQLite)
#   browser  the server's console in headless Chromium through WebDriver, on
#          the dev build (the screenshot goes to build/dev/console-screenshot.png)
#   asan   address and undefined behaviour sanitizers
#   tsan   thread sanitizer
#   win64  MinGW-w64 x86_64 build, tests under 64-bit Wine
#   win32  MinGW-w64 i686 build, tests under 32-bit Wine
#          (both Windows suites build the dev preset's end-to-end driver
#          first: it runs their programs under Wine against the native server)
#   fuzz   a bounded run of every libFuzzer harness (QUIBEX_FUZZ_SECONDS in all)
#   package  the release packages built and tried as their users would
#          (scripts/check-packages.sh)
# Exits non-zero if any suite failed or could not run.
#
#   scripts/test-all.sh            all suites
#   scripts/test-all.sh dev tsan   only the named ones
set -uo pipefail
cd "$(dirname "$0")/.."

suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(lint tsa dev pg browser asan tsan win64 win32 fuzz package)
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
  cmake --preset dev >"build/dev.configure.log" 2>&1 || { cat build/dev.configure.log; return 1; }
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
  cmake --preset "$preset" ${extra[@]+"${extra[@]}"} >"build/$preset.configure.log" 2>&1 ||
    { cat "build/$preset.configure.log"; return 1; }
  cmake --build --preset "$preset" -j "$jobs" || return 1
  case "$preset" in
    win64) start_wine_server win64 /usr/lib/wine/wine64 ;;
    win32) start_wine_server win32 /usr/lib/wine/wine ;;
  esac
  ctest --preset "$preset" -j "$jobs"
}

# One wine server for the whole suite instead of one that comes and goes
# between test programs. The prefix is set up first: a server started on an
# empty prefix would make it a 64-bit one, where the 32-bit suite cannot run.
start_wine_server() {
  local preset="$1" loader="$2"
  local prefix="$PWD/build/$preset/wineprefix"
  mkdir -p "$prefix"
  if [ ! -f "$prefix/system.reg" ]; then
    local arch=win64
    [ "$preset" = win32 ] && arch=win32
    WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      "$loader" wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w || true
  fi
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -p || true
}

stop_wine_server() {
  WINEPREFIX="$PWD/build/$1/wineprefix" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}

run_build_suite() {
  local preset="$1"
  cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 ||
    { cat "build/$preset.configure.log"; return 1; }
  cmake --build --preset "$preset" -j "$jobs"
}

run_pg_suite() {
  cmake --preset dev >"build/dev.configure.log" 2>&1 || { cat build/dev.configure.log; return 1; }
  cmake --build --preset dev -j "$jobs" --target report_store_pg_tests server_pg_tests console_pg_tests ||
    return 1
  ctest --preset pg -j "$jobs"
}

run_browser_suite() {
  cmake --preset dev >"build/dev.configure.log" 2>&1 || { cat build/dev.configure.log; return 1; }
  cmake --build --preset dev -j "$jobs" --target console_browser_tests quibex-server || return 1
  ctest --preset browser
}

run_fuzz_suite() {
  cmake --preset fuzz >"build/fuzz.configure.log" 2>&1 || { cat build/fuzz.configure.log; return 1; }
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
  case "$suite" in win64|win32) stop_wine_server "$suite" ;; esac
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
