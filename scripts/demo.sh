#!/usr/bin/env bash
# The one-command demo: builds the release preset, makes a sample zone with
# four small bitmap banners, starts the reference ad server on a free port
# with a fresh database, runs the sample host for two games with a fresh
# storage folder (the plug-in's local endpoint moved to the server's port),
# then prints the server's table of recorded displays and the inspector's
# list of the client's folder, and stops the server. The server's operator
# console (page, API, metrics) listens on a free loopback port meanwhile; its
# address is printed.
#
#   scripts/demo.sh             as above
#   scripts/demo.sh --keep      leaves the server and its console running
#                               after the games, until Ctrl-C
#   scripts/demo.sh --campaign  the zone kept in the report database instead
#                               of a zone file: imported before the server
#                               starts; after the first game a new banner is
#                               added and the zone changed from the command
#                               line while the server runs, and the second
#                               game shows the new banner
#
# Everything the run makes is in build/release/demo (replaced by each run).
# The pass phrase is made up for each run and only passed on through the
# environment.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=no
campaign=no
for argument in "$@"; do
  case "$argument" in
    --keep) keep=yes ;;
    --campaign) campaign=yes ;;
    *) echo "usage: scripts/demo.sh [--keep] [--campaign]" >&2; exit 2 ;;
  esac
done
root="$PWD"
. scripts/common.sh
jobs="${QUIBEX_JOBS:-$(nproc)}"

if ! bash scripts/install-deps.sh; then
  echo "demo: dependencies missing" >&2
  exit 1
fi

echo "=== building the release preset"
QUIBEX_JOBS="$jobs" release_build quibex quibex-host quibex-sample-zone quibex-server quibex-store

bin="$root/build/release/bin"
server_bin="$root/build/release/server/quibex-server"
store_bin="$root/build/release/tools/store/quibex-store"
demo="$root/build/release/demo"
rm -rf "$demo"
mkdir -p "$demo/data"

server_pid=""
stop_server() {
  stop_child "$server_pid"
  server_pid=""
}
trap stop_server EXIT
trap 'stop_server; exit 130' INT TERM

start=$SECONDS
QUIBEX_PASSPHRASE="$(random_pass_phrase)"
export QUIBEX_PASSPHRASE

echo "=== sample zone"
if [ $campaign = yes ]; then
  "$bin/quibex-sample-zone" --campaign "$demo/zone"
else
  "$bin/quibex-sample-zone" "$demo/zone"
fi
ls -l "$demo/zone/banners" | tail -n +2

zone_options=(--zone "$demo/zone/sample.zone" --banners "$demo/zone/banners")
if [ $campaign = yes ]; then
  echo "=== quibex-server zones import: the sample zone and its banners into the report database"
  "$server_bin" zones import "$demo/zone/sample.zone" --banners "$demo/zone/banners" \
    --db "$demo/reports.db"
  "$server_bin" zones show --db "$demo/reports.db"
  zone_options=()
fi

echo "=== quibex-server"
# Port 0: the system picks a free port, so that other software on the
# usual ports does not spoil the demo; the plug-in follows it through
# QUIBEX_LOCAL_PORT.
"$server_bin" --port 0 "${zone_options[@]}" \
  --db "$demo/reports.db" --http 127.0.0.1:0 2>"$demo/server.log" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/.*listening on port \([0-9][0-9]*\).*/\1/p' "$demo/server.log")"
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: the server did not start:" >&2
  cat "$demo/server.log" >&2
  exit 1
fi
echo "listening on 127.0.0.1:$port"
console="$(sed -n 's/.*console on \(http:[^ ]*\).*/\1/p' "$demo/server.log")"
echo "console: $console"

printf '; the demo'"'"'s settings\r\n[quibex]\r\nbannertime=2\r\n' >"$demo/quibex.ini"
play() {
  QUIBEX_SERVER="" QUIBEX_LOCAL_PORT="$port" QUIBEX_DATA_DIR="$demo/data" \
    "$bin/quibex-host" --ini "$demo" --games "$1" --save-banners "$2"
}
if [ $campaign = yes ]; then
  echo "=== quibex-host: one game, a banner of 2 s before and after"
  play 1 "$demo/received"
  echo "=== quibex-server banners add, zones set: a new banner for the paid game before"
  reloads="$(grep -c 'zones reloaded from the store' "$demo/server.log" || true)"
  "$server_bin" banners add campaign_before.bmp "$demo/zone/banners/campaign_before.bmp" \
    --db "$demo/reports.db"
  "$server_bin" zones set DUNVIKCOMMON_MAINZONE "$demo/zone/campaign.zone" --db "$demo/reports.db"
  # The server looks for changes every second; its log says when it took one.
  for _ in $(seq 100); do
    [ "$(grep -c 'zones reloaded from the store' "$demo/server.log" || true)" -gt "$reloads" ] && break
    sleep 0.1
  done
  grep 'zones reloaded from the store' "$demo/server.log" | tail -n 1
  echo "=== quibex-host: the next session, with the server still running"
  play 1 "$demo/received-after-change"
  # The host saves each banner under its place's name.
  shown="$demo/received-after-change/DUNVIK_MAINZONE_PAIDGAME_BEFORE.bmp"
  if ! cmp -s "$shown" "$demo/zone/banners/campaign_before.bmp"; then
    echo "demo: the new banner did not reach the host ($shown)" >&2
    exit 1
  fi
  echo "the new banner reached the host without a server restart: $shown"
  echo "=== quibex-server zones history --limit 2: the two changes"
  "$server_bin" zones history --limit 2 --db "$demo/reports.db"
else
  echo "=== quibex-host: two games, a banner of 2 s before and after each"
  play 2 "$demo/received"
fi

echo "=== quibex-server reports"
"$server_bin" reports --db "$demo/reports.db"

echo "=== quibex-store list"
"$store_bin" list "$demo/data"

if [ $keep = yes ]; then
  echo "=== the server and its console keep running: open $console (Ctrl-C stops them)"
  wait "$server_pid" || true
  server_pid=""
fi
stop_server
echo "=== done in $((SECONDS - start)) s after the build"
echo "banner files received by the host:  $demo/received"
echo "report database:                    $demo/reports.db"
echo "server log:                         $demo/server.log"
echo "client storage folder:              $demo/data"
echo "console (while the server ran):     $console"
