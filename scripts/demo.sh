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
#   scripts/demo.sh          as above
#   scripts/demo.sh --keep   leaves the server and its console running after
#                            the games, until Ctrl-C
#
# Everything the run makes is in build/release/demo (replaced by each run).
# The pass phrase is made up for each run and only passed on through the
# environment.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=no
case "${1:-}" in
  --keep) keep=yes ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--keep]" >&2; exit 2 ;;
esac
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
"$bin/quibex-sample-zone" "$demo/zone"
ls -l "$demo/zone/banners" | tail -n +2

echo "=== quibex-server"
# Port 0: the system picks a free port, so that other software on the
# usual ports does not spoil the demo; the plug-in follows it through
# QUIBEX_LOCAL_PORT.
"$server_bin" --port 0 --zone "$demo/zone/sample.zone" --banners "$demo/zone/banners" \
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

echo "=== quibex-host: two games, a banner of 2 s before and after each"
printf '; the demo'"'"'s settings\r\n[quibex]\r\nbannertime=2\r\n' >"$demo/quibex.ini"
QUIBEX_SERVER="" QUIBEX_LOCAL_PORT="$port" QUIBEX_DATA_DIR="$demo/data" \
  "$bin/quibex-host" --ini "$demo" --games 2 --save-banners "$demo/received"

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
