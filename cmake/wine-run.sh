#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of the build's own, so that
# the tests never touch the user's Wine set-up.
set -e
runner="${QUIBEX_WINE:-/usr/lib/wine/wine64}"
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
exec "$runner" "$@"
