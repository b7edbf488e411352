#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of the build's own, so that
# the tests never touch the user's Wine set-up.
#   wine-run.sh [--win32|--win64] PROGRAM ARGS...
# --win32 runs a 32-bit program under 32-bit Wine in a 32-bit prefix; the
# default is 64-bit Wine. QUIBEX_WINE names another Wine loader.
set -u
default_runner=/usr/lib/wine/wine64
case "${1:-}" in
  --win32) shift; default_runner=/usr/lib/wine/wine; export WINEARCH=win32 ;;
  --win64) shift ;;
esac
runner="${QUIBEX_WINE:-$default_runner}"
if [ -z "${WINEPREFIX:-}" ]; then
  build_dir="$(pwd)"
  while [ "$build_dir" != "/" ] && [ ! -f "$build_dir/CMakeCache.txt" ]; do
    build_dir="$(dirname "$build_dir")"
  done
  [ "$build_dir" = "/" ] && build_dir="$(pwd)"
  export WINEPREFIX="$build_dir/wineprefix"
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

# Now and then a Wine program fails before it starts: it prints nothing, or
# "wine client error: ... recvmsg: Connection reset by peer" when it meets the
# prefix's wine server as that one shuts down. Every program run here writes
# to its standard output first thing, so a failure with no output at all, or
# with that error, means the program never ran, and it is safe to start it
# again.
out="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
err="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  "$runner" "$@" >"$out" 2>"$err"
  rc=$?
  cat "$out"
  cat "$err" >&2
  if [ $rc -eq 0 ]; then
    exit 0
  fi
  if [ -s "$out" ] && ! grep -q "wine client error" "$err"; then
    exit $rc
  fi
  echo "wine-run: Wine did not start the program (exit $rc, attempt $attempt); trying again" >&2
  sleep 1
done
exit $rc
