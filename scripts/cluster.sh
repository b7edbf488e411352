#!/usr/bin/env bash
# Several reference servers on one PostgreSQL database behind HAProxy, in
# one command: builds the release preset, then in a fresh scratch folder
# starts
#   - a PostgreSQL server (initdb, pg_ctl) on a free port on 127.0.0.1, its
#     socket in the scratch folder; as the "postgres" system user when run
#     as root, since PostgreSQL refuses to run as root;
#   - three quibex-server instances on that database, each on a port of its
#     own, reading the balancer's PROXY header (their per-peer cap counts
#     each client's own address), without a line per request;
#   - HAProxy (scripts/haproxy.cfg.in: mode tcp, balance leastconn, the PROXY
#     header to each instance, a check of each instance's console's
#     /healthz every 500 ms, per-source
#     limits on connections held and opened per second in a stick table) on
#     one front port;
# runs simulated plug-ins against the front port (tools/bench/server_load
# --plugins: a zone and a file request each, then reports with client data
# of their own, each resent until acknowledged), kills one instance with
# SIGKILL once a third of the reports are acknowledged and starts it again,
# then prints what was sent, acknowledged and stored, and stops everything
# it started, also on Ctrl-C.
#
#   scripts/cluster.sh [--keep] [--freeze] [--campaign] [PLUG-INS [REPORTS [PAUSE_MS]]]
#     default 200 plug-ins, 100 reports each, 20 ms between two reports of one
#     plug-in (a few seconds of load on this machine)
#
# --freeze adds a second load (10 times the reports) during which instance 1
# is stopped with SIGSTOP for 20 s while its writer is inside a transaction
# (found in pg_stat_activity by its application_name), and checks that the
# others keep at least half the acknowledgement rate of before throughout,
# that HAProxy marks it down within 5 s, and that nothing acknowledged is
# missing or stored twice.
#
# --campaign keeps the zone in the database instead of a zone file (imported
# with "quibex-server zones import" before the instances start, each console
# with an access token), and adds a run in which the plug-ins ask for the
# zone over and over while one banner is withdrawn through instance 1's
# console (scripts/withdraw-banner.py): it checks that no reply names the
# banner from 5 s after the change on, on any instance, and that the change
# log names the change and the console session that made it.
#
# The scratch folder (logs, the HAProxy configuration, the database's
# folder) is /tmp/quibex_cluster_*; it is removed at the end of a run that
# passed, and kept, with its name printed, after one that failed or with
# --keep. The pass phrase and the database password are made up for each
# run and only passed on through the environment and a password file.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
root="$PWD"
jobs="${QUIBEX_JOBS:-$(nproc)}"
keep=0
freeze=0
campaign=0
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --freeze) freeze=1 ;;
    --campaign) campaign=1 ;;
    *) break ;;
  esac
  shift
done
plugins="${1:-200}"
reports="${2:-100}"
pause_ms="${3:-20}"
instances=3
per_source=1000
# Connections one source may open per second: about twice what one plug-in
# sending back to back opens (scripts/haproxy.cfg.in); the load's 200
# plug-ins come from 16 addresses, about 450 a second each.
per_source_rate=2000

# Only what the release build of the three programs and the run need.
if ! bash scripts/install-deps.sh cmake g++ make pkgconf googletest nettle-dev libsqlite3-dev \
  libpq-dev libuv1-dev libcpp-httplib-dev prometheus-cpp-dev nlohmann-json3-dev haproxy \
  postgresql; then
  echo "cluster: dependencies missing" >&2
  exit 1
fi

echo "=== building the release preset"
QUIBEX_JOBS="$jobs" release_build quibex-server quibex-sample-zone server_load zone_watch

server_bin="$root/build/release/server/quibex-server"
load_bin="$root/build/release/tools/bench/server_load"
watch_bin="$root/build/release/tools/bench/zone_watch"
zone_bin="$root/build/release/bin/quibex-sample-zone"
pg_bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"

# /tmp and every parent are reachable by the postgres user.
scratch="$(mktemp -d /tmp/quibex_cluster_XXXXXX)"
chmod 755 "$scratch"
pg_dir="$scratch/postgres"
mkdir -p "$pg_dir"
as_postgres=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$pg_dir"
  as_postgres=(runuser -u postgres --)
fi

pids=()          # instances and HAProxy, by the index they were started under
load_pid=""
watch_pid=""
pg_started=0
stop_all() {
  trap - EXIT INT TERM
  set +e
  if [ -n "$load_pid" ]; then
    kill "$load_pid" 2>/dev/null
    wait "$load_pid" 2>/dev/null
  fi
  if [ -n "$watch_pid" ]; then
    kill "$watch_pid" 2>/dev/null
    wait "$watch_pid" 2>/dev/null
  fi
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ $pg_started -eq 1 ]; then
    "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w stop >/dev/null 2>&1
  fi
  pids=()
  load_pid=""
  watch_pid=""
  pg_started=0
}
trap stop_all EXIT
trap 'echo "cluster: interrupted, stopping everything" >&2; stop_all; exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits (bounded) until the log $1, past its first $2 lines, says the
# instance listens: a probe connection would show in it as a client that
# closed before its request.
wait_for_listening() {
  for _ in $(seq 150); do
    if tail -n +"$(($2 + 1))" "$1" 2>/dev/null | grep -q "listening on port"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Waits (bounded) until something accepts connections on 127.0.0.1:$1.
wait_for_port() {
  for _ in $(seq 150); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

QUIBEX_PASSPHRASE="$(random_pass_phrase)"
export QUIBEX_PASSPHRASE
password="$(random_pass_phrase)"

echo "=== PostgreSQL ($pg_bin)"
pg_port="$(free_port)"
printf '%s\n' "$password" >"$pg_dir/password"
[ ${#as_postgres[@]} -gt 0 ] && chown postgres: "$pg_dir/password"
"${as_postgres[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U postgres -E UTF8 --locale=C \
  --auth-local=trust --auth-host=scram-sha-256 --pwfile="$pg_dir/password" \
  >"$scratch/initdb.log" 2>&1 || { cat "$scratch/initdb.log"; exit 1; }
rm -f "$pg_dir/password"
"${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/postgres.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $pg_dir" start >/dev/null
pg_started=1
# The instances, the reports command and psql take the password from here.
export PGPASSFILE="$scratch/pgpass"
printf '127.0.0.1:%s:*:postgres:%s\n' "$pg_port" "$password" >"$PGPASSFILE"
chmod 600 "$PGPASSFILE"
uri="postgresql://postgres@127.0.0.1:$pg_port/quibex"
psql_run() { "$pg_bin/psql" -X -A -t -q -v ON_ERROR_STOP=1 -d "$1" -c "$2"; }
psql_run "postgresql://postgres@127.0.0.1:$pg_port/postgres" "CREATE DATABASE quibex"
db() { psql_run "$uri" "$1"; }
echo "listening on 127.0.0.1:$pg_port, database $uri"

echo "=== $instances quibex-server instances"
"$zone_bin" "$scratch/zone" >/dev/null
zone_options=(--zone "$scratch/zone/sample.zone" --banners "$scratch/zone/banners")
if [ $campaign -eq 1 ]; then
  "$server_bin" zones import "$scratch/zone/sample.zone" --banners "$scratch/zone/banners" \
    --db "$uri"
  random_pass_phrase >"$scratch/console-token"
  chmod 600 "$scratch/console-token"
  zone_options=(--http-token-file "$scratch/console-token")
fi
ports=()
start_instance() {
  local i="$1"
  local log="$scratch/instance$i.log"
  # A restarted instance appends to its log: its own line comes after these.
  local before=0
  [ -f "$log" ] && before="$(wc -l <"$log")"
  "$server_bin" --port "${ports[$i]}" "${zone_options[@]}" --db "$uri" --max-connections 8192 \
    --name "instance$i" --log-requests off --proxy-protocol \
    --http "127.0.0.1:${http_ports[$i]}" 2>>"$log" &
  pids[$i]=$!
  wait_for_listening "$log" "$before" || { echo "cluster: instance $i did not start:" >&2;
                                     cat "$log" >&2; exit 1; }
}
http_ports=()
for i in $(seq 1 $instances); do
  ports[$i]="$(free_port)"
  http_ports[$i]="$(free_port)"
  start_instance "$i"
  echo "instance $i: 127.0.0.1:${ports[$i]}, console 127.0.0.1:${http_ports[$i]} (pid ${pids[$i]})"
done

echo "=== HAProxy"
front="$(free_port)"
servers=""
for i in $(seq 1 $instances); do
  servers+="  server instance$i 127.0.0.1:${ports[$i]} check port ${http_ports[$i]}\n"
done
# Each instance's console answers 200 on /healthz while its ad loops and its
# committer have shown a heartbeat in the last 2 s.
health="  option httpchk GET /healthz\n  http-check expect status 200"
sed -e "s/@FRONT_PORT@/$front/" -e "s/@PER_SOURCE@/$per_source/" \
  -e "s/@PER_SOURCE_RATE@/$per_source_rate/" -e "s|@HEALTH_CHECK@|$health|" \
  -e "s/@SERVERS@/${servers%\\n}/" scripts/haproxy.cfg.in >"$scratch/haproxy.cfg"
haproxy -c -q -f "$scratch/haproxy.cfg"
haproxy -f "$scratch/haproxy.cfg" -db >>"$scratch/haproxy.log" 2>&1 &
pids[0]=$!
wait_for_port "$front" || { echo "cluster: HAProxy did not start:" >&2;
                            cat "$scratch/haproxy.log" >&2; exit 1; }
echo "front port 127.0.0.1:$front: leastconn over ${#ports[@]} instances, at most $per_source" \
  "connections per source"

echo "=== $plugins simulated plug-ins, $reports reports each"
total=$((plugins * reports))
run="$(date +%s)-$$"
"$load_bin" --plugins "$front" "$plugins" "$reports" "$pause_ms" "$run" "$scratch/acknowledged.txt" \
  "$scratch/progress.txt" >"$scratch/load.txt" 2>&1 &
load_pid=$!
acknowledged() {
  sed -n 's/^acknowledged \([0-9]*\) of.*/\1/p' "$scratch/progress.txt" 2>/dev/null || true
}
victim=2
while kill -0 "$load_pid" 2>/dev/null; do
  n="$(acknowledged)"
  if [ -n "$n" ] && [ "$n" -ge $((total / 3)) ]; then break; fi
  sleep 0.1
done
echo "kill -9 instance $victim (pid ${pids[$victim]}) at $(acknowledged) of $total acknowledged"
kill -KILL "${pids[$victim]}"
wait "${pids[$victim]}" 2>/dev/null || true
sleep 0.5
start_instance "$victim"
echo "instance $victim started again at $(acknowledged) of $total acknowledged (pid ${pids[$victim]})"
load_status=0
wait "$load_pid" || load_status=$?
load_pid=""
cat "$scratch/load.txt"

freeze_status=0
freeze_total=0
if [ $freeze -eq 1 ]; then
  freeze_reports=$((reports * 10))
  freeze_total=$((plugins * freeze_reports))
  echo "=== $plugins plug-ins, $freeze_reports reports each, instance 1 frozen for 20 s on the way"
  "$load_bin" --plugins "$front" "$plugins" "$freeze_reports" "$pause_ms" "$run-freeze" \
    "$scratch/acknowledged_freeze.txt" "$scratch/progress_freeze.txt" >"$scratch/load_freeze.txt" 2>&1 &
  load_pid=$!
  frozen_ack() {
    local n
    n="$(sed -n 's/^acknowledged \([0-9]*\) of.*/\1/p' "$scratch/progress_freeze.txt" 2>/dev/null || true)"
    echo "${n:-0}"
  }
  sleep 1
  a="$(frozen_ack)"; sleep 2; b="$(frozen_ack)"
  before=$(((b - a) / 2))
  in_transaction="SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'instance1'
    AND state IN ('active', 'idle in transaction') AND xact_start IS NOT NULL"
  # Stopped while its writer is inside a batch. A batch is one statement and
  # its own transaction, so PostgreSQL finishes it without the instance, and
  # the frozen instance holds no row lock that the others' inserts of its
  # clients' resends would wait on (the count printed below).
  frozen=0
  for _ in $(seq 500); do
    if [ "$(db "$in_transaction")" -gt 0 ]; then
      kill -STOP "${pids[1]}"
      frozen=1
      break
    fi
  done
  if [ $frozen -eq 0 ]; then
    echo "cluster: instance 1's writer was never seen inside a transaction" >&2
    freeze_status=1
    kill -STOP "${pids[1]}"
  fi
  stopped_at="$(date +%s%N)"
  sleep 0.5
  held="$(db "$in_transaction")"
  down_ms=""
  lowest=""
  rates=""
  last="$(frozen_ack)"
  for second in $(seq 20); do
    for _ in $(seq 10); do
      if [ -z "$down_ms" ] && grep -q "instance1 is DOWN" "$scratch/haproxy.log"; then
        down_ms=$((($(date +%s%N) - stopped_at) / 1000000))
      fi
      sleep 0.1
    done
    now="$(frozen_ack)"
    rate=$((now - last))
    last=$now
    rates+="$rate "
    if [ -z "$lowest" ] || [ "$rate" -lt "$lowest" ]; then lowest=$rate; fi
    [ "$now" -ge "$freeze_total" ] && break
  done
  kill -CONT "${pids[1]}"
  wait "$load_pid" || freeze_status=$?
  load_pid=""
  cat "$scratch/load_freeze.txt"
  echo "acknowledged per second before the freeze: $before; lowest second during it: $lowest"
  echo "each second of the freeze: $rates"
  echo "HAProxy marked instance 1 down after: ${down_ms:-never} ms"
  echo "instance 1's writer sessions inside a transaction 0.5 s into the freeze: $held"
  if [ -z "$down_ms" ] || [ "$down_ms" -gt 5000 ] || [ $((2 * lowest)) -lt "$before" ]; then
    freeze_status=1
  fi
fi

campaign_status=0
if [ $campaign -eq 1 ]; then
  zone=DUNVIKCOMMON_MAINZONE
  banner=paid_before.bmp
  echo "=== $plugins plug-ins asking for $zone; $banner withdrawn from instance 1's console on the way"
  # Each plug-in asks every 50 ms: 4,000 requests a second from the 200,
  # within the balancer's per-source rate.
  "$watch_bin" "$front" "$plugins" 12 "$zone" "$banner" 50 >"$scratch/watch.txt" 2>&1 &
  watch_pid=$!
  sleep 3
  asked_ms="$(date +%s%3N)"
  python3 scripts/withdraw-banner.py "http://127.0.0.1:${http_ports[1]}" "$scratch/console-token" \
    "$zone" "$banner" || campaign_status=1
  # The change is committed once the console has answered.
  withdrawn_ms="$(date +%s%3N)"
  wait "$watch_pid" || campaign_status=1
  watch_pid=""
  watched="$(cat "$scratch/watch.txt")"
  field() { sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2"; }
  replies="$(field replies "$watched")"
  failed="$(field failed "$watched")"
  last_with="$(field last_with_ms "$watched")"
  echo "through HAProxy: $watched"
  echo "withdrawal asked at $asked_ms ms, answered at $withdrawn_ms ms; the banner was last served" \
    "at ${last_with:-0} ms ($((${last_with:-0} - withdrawn_ms)) ms from the answer)"
  # Served before the change, not after its 5 s, replies without it, and
  # next to no failed requests.
  if [ "$(field with "$watched")" = 0 ] || [ -z "$last_with" ] ||
    [ "$last_with" -gt $((withdrawn_ms + 5000)) ] || [ "$(field first_without_ms "$watched")" = 0 ] ||
    [ $((failed * 100)) -gt "$replies" ]; then
    campaign_status=1
  fi
  # Each instance asked directly as well, from an address HAProxy does not use.
  for i in $(seq 1 $instances); do
    direct="$("$watch_bin" "${ports[$i]}" 4 1 "$zone" "$banner" 0 || true)"
    echo "instance $i directly: $direct"
    [ "$(field with "$direct")" = 0 ] && [ "$(field replies "$direct")" -gt 0 ] || campaign_status=1
  done
  echo "=== quibex-server zones history --db $uri --limit 1"
  newest="$("$server_bin" zones history --db "$uri" --limit 1)"
  echo "$newest"
  grep -q "console session" <<<"$newest" && grep -q "$zone" <<<"$newest" || campaign_status=1
  [ $campaign_status -eq 0 ] || echo "cluster: the withdrawn banner was still served, or the change log does not name the change" >&2
fi

echo "=== delivered"
stored="$(db "SELECT COUNT(*) FROM report_messages")"
stored_twice="$(db "SELECT COUNT(*) - COUNT(DISTINCT client_data) FROM report_messages")"
# Every acknowledged report's client data, looked up in the database.
touch "$scratch/acknowledged_freeze.txt"
missing="$("$pg_bin/psql" -X -A -t -q -v ON_ERROR_STOP=1 -d "$uri" <<SQL
CREATE TEMP TABLE acknowledged(client_data text);
\copy acknowledged FROM '$scratch/acknowledged.txt'
\copy acknowledged FROM '$scratch/acknowledged_freeze.txt'
SELECT COUNT(*) FROM acknowledged a WHERE NOT EXISTS
  (SELECT 1 FROM report_messages m WHERE m.client_data = convert_to(a.client_data, 'UTF8'));
SQL
)"
acked="$(cat "$scratch/acknowledged.txt" "$scratch/acknowledged_freeze.txt" | wc -l)"
total=$((total + freeze_total))
# The balancer passes each client's address on: none is stored as its own.
peers="$(db "SELECT COUNT(DISTINCT peer) FROM report_messages")"
as_balancer="$(db "SELECT COUNT(*) FROM report_messages WHERE peer = '127.0.0.1'")"
printf '%-34s %8s\n' "reports sent" "$total" "acknowledged" "$acked" "stored" "$stored" \
  "stored twice" "$stored_twice" "acknowledged but missing" "$missing" \
  "client addresses stored" "$peers" "stored as the balancer's address" "$as_balancer"

echo "=== quibex-server reports --db $uri"
"$server_bin" reports --db "$uri"

stop_all
passed=0
[ "$load_status" -eq 0 ] && [ "$freeze_status" -eq 0 ] && [ "$campaign_status" -eq 0 ] && [ "$stored_twice" -eq 0 ] && [ "$missing" -eq 0 ] &&
  [ "$acked" -eq "$total" ] && [ "$stored" -eq "$total" ] && [ "$as_balancer" -eq 0 ] && passed=1
if [ $passed -eq 1 ] && [ $keep -eq 0 ]; then
  rm -rf "$scratch"
  echo "=== stopped; scratch folder removed (--keep keeps it)"
else
  echo "=== stopped; logs and configuration in $scratch"
fi
[ $passed -eq 1 ]
