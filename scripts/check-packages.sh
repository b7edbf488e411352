#!/usr/bin/env bash
# The package suite: builds the release packages (scripts/package.sh) and
# tries each as its user would, with nothing but what the package holds.
#   - Contents: each package holds exactly its files; the version of the top
#     CMakeLists.txt is in every name, every program's --version, the Windows
#     version resources and the Debian control file; the sample quibex.ini
#     names every key with its default and no pass phrase; the licence is in
#     every package.
#   - The win32 and win64 zips, each unpacked into an empty folder: their
#     sample-zone maker writes a zone, the reference server (native, from the
#     dev build) serves it, and their sample host, which finds the plug-in of
#     the package's layout by itself, plays a game under 32-bit or 64-bit
#     Wine, each in a fresh prefix, receiving the banners and getting its
#     displays recorded. The same for the Linux archive, natively, whose
#     entries all belong to 0/0. A host in C (tests/package/c_host.c), built
#     against the win32 zip's quibex.h and an import library from its
#     quibex.def, plays a showing that the server records.
#   - The .deb, extracted into a scratch root: the server starts once with
#     exactly its unit's command line, environment and credential, as a user
#     of its own that may write only the state folder (when run as root: no
#     capabilities, in a network namespace of its own, so that the unit's
#     fixed port is free, and every file system read-only but the state
#     folder where mount namespaces are allowed), and stops cleanly on
#     SIGTERM. The unit's systemd-analyze security exposure is at most 2.0.
#     lintian finds no error. As root, dpkg --root installs, upgrades,
#     removes and purges it in a scratch root, where stand-ins record what
#     its maintainer scripts ask of systemd.
#   - Reproducible: a copy of the commit (git archive) in a folder of another
#     user (as root: built as that user) builds the same packages, byte for
#     byte (SHA256SUMS).
#
#   scripts/check-packages.sh
#
# Everything it makes is in build/package-check (replaced by each run), but
# for what the spare users must reach, in a folder of its own under /tmp
# (removed at the end), so that the suite passes from a checkout in a
# private folder. The Wine prefixes stay in build/package-check-wine between
# runs. The second package build reuses the first one's compiler outputs
# through a copy of ccache's cache when it is installed (the compilers' own
# reproducibility is not what it checks: they see the same preprocessed
# sources either way), so that it costs the configuring, linking and
# packaging only.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
root="$PWD"
jobs="${QUIBEX_JOBS:-$(nproc)}"
check="$root/build/package-check"
wine_prefixes="$root/build/package-check-wine"

fail() {
  echo "check-packages: $*" >&2
  exit 1
}
note() { echo "--- [$SECONDS s] $*"; }

version="$(sed -n 's/^project(quibex VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || fail "no version in the top CMakeLists.txt"
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
# Paths below the tree are hashed relative to it, so that the copy hits.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

server_pid=""
stop_server() {
  stop_child "$server_pid"
  server_pid=""
}

rm -rf "$check"
mkdir -p "$check"
# The spare users (the unit's server, the second build) cannot pass through
# the checkout's folders when it lies under a private one (a home folder, a
# mktemp -d): what they use goes into a folder of its own in the system's
# temporary folder, which they may enter, removed at the end. The checkout's
# own permissions stay as they are.
reach="$(mktemp -d "${TMPDIR:-/tmp}/quibex-package-check.XXXXXX")"
chmod 755 "$reach"
cleanup() {
  stop_server
  rm -rf "$reach"
}
trap cleanup EXIT

note "building the packages"
bash scripts/package.sh
packages="$root/build/packages"
win32_zip="quibex-$version-win32.zip"
win64_zip="quibex-$version-win64.zip"
linux_tgz="quibex-$version-linux-x86_64.tar.gz"
deb="quibex-server_${version}_amd64.deb"
expected="$(printf '%s\n' SHA256SUMS "$win32_zip" "$win64_zip" "$linux_tgz" "$deb" | LC_ALL=C sort)"
[ "$(cd "$packages" && LC_ALL=C ls)" = "$expected" ] ||
  fail "build/packages holds $(cd "$packages" && ls | tr '\n' ' ')instead of the four packages and SHA256SUMS"
(cd "$packages" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the packages"

note "the reference server of the dev build"
configure_preset dev || exit 1
cmake --build --preset dev -j "$jobs" --target quibex-server >"$check/dev.build.log" 2>&1 ||
  { cat "$check/dev.build.log"; exit 1; }
server="$root/build/dev/server/quibex-server"
pass_phrase="$(random_pass_phrase)"

# expect_files LISTING EXPECTED: the sorted listing must be the expected one.
expect_files() {
  local what="$1" listing="$2" want="$3"
  if [ "$(LC_ALL=C sort <<<"$listing")" != "$(LC_ALL=C sort <<<"$want")" ]; then
    echo "$what holds:" >&2
    LC_ALL=C sort <<<"$listing" >&2
    echo "instead of:" >&2
    LC_ALL=C sort <<<"$want" >&2
    fail "$what: wrong contents"
  fi
}

# The documents of an unpacked archive in folder $1 for plug-in file $2.
check_documents() {
  local dir="$1" plugin="$2" key export
  grep -q "^MIT License" "$dir/LICENSE" && grep -q "Copyright (c) the Quibex authors" "$dir/LICENSE" ||
    fail "$dir/LICENSE is not the MIT licence of the Quibex authors"
  grep -q "LICENSE" "$dir/README.md" || fail "$dir/README.md does not name the licence"
  for key in ";onstart=1" ";onexit=1" ";bannertime=10" ";server=" ";passphrase="; do
    grep -qxF "$key" "$dir/quibex.ini" || fail "$dir/quibex.ini lacks the line $key"
  done
  if grep -Eiq '^[[:space:]]*passphrase[[:space:]]*=' "$dir/quibex.ini"; then
    fail "$dir/quibex.ini sets a pass phrase"
  fi
  for export in GetDvPluginInfo InitDvPlugin CleanupDvPlugin InitQuibex StartQuibex \
                BannerPlaceId UninitQuibex; do
    grep -q "\`[^\`]*$export(" "$dir/README.md" || fail "$dir/README.md does not describe $export"
  done
  grep -q 'include/quibex\.h' "$dir/README.md" || fail "$dir/README.md does not name include/quibex.h"
  grep -q "What a host module must guarantee" "$dir/README.md" ||
    fail "$dir/README.md lacks the host module's contract"
  grep -q "\`$plugin\`" "$dir/README.md" || fail "$dir/README.md does not name $plugin"
}

# check_version_resource OBJDUMP_PREFIX FILE: the version resource of FILE.
check_version_resource() {
  local tools="$1" file="$2" rc numbers
  rc="$("${tools}windres" -i "$file" -O rc)" || fail "no resources in $file"
  numbers="${version//./, }, 0"
  for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" \
              "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
              "VALUE \"ProductName\", \"Quibex\"" \
              "VALUE \"OriginalFilename\", \"$(basename "$file")\""; do
    grep -qF "$line" <<<"$rc" || fail "the version resource of $file lacks: $line"
  done
  grep -q 'VALUE "FileDescription", "Quibex ' <<<"$rc" || fail "$file has no description"
}

# start_server ZONE_DIR DB: the dev build's server on a free port; sets $port.
start_server() {
  local zone="$1" db="$2" log="$2.log"
  QUIBEX_PASSPHRASE="$pass_phrase" "$server" --port 0 --zone "$zone/sample.zone" \
    --banners "$zone/banners" --db "$db" 2>"$log" &
  server_pid=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/.*listening on port \([0-9][0-9]*\).*/\1/p' "$log")"
    [ -n "$port" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  fail "the reference server did not start"
}

# check_session NAME OUTPUT_FILE DB: a banner arrived and the displays were
# recorded.
check_session() {
  local name="$1" output="$2" db="$3" rows
  grep -q "loaded QuiBex 1.0.0.0" "$output" || fail "$name: the plug-in did not report itself"
  grep -Eq "^ *[0-9.]+ +banner +DUNVIK_MAINZONE_" "$output" || fail "$name: no banner arrived"
  rows="$(QUIBEX_PASSPHRASE="" "$server" reports --db "$db" --csv | tail -n +2 | grep -c . || true)"
  [ "$rows" -ge 1 ] || fail "$name: no display was recorded"
  note "$name: banners received, $rows places' displays recorded"
}

# Runs a program of a Windows package under Wine in the prefix of $bits.
wine_run() {
  local bits="$1"
  shift
  WINEPREFIX="$wine_prefixes/win$bits" bash "$root/cmake/wine-run.sh" "--win$bits" "$@"
}

windows_path() {
  local path="Z:$1"
  echo "${path//\//\\}"
}

check_windows_zip() {
  local bits="$1" zip="$2" tools="$3"
  local name="win$bits" dir="$check/win$bits" top
  top="$dir/${zip%.zip}"
  note "$zip"
  mkdir -p "$dir"
  expect_files "$zip" "$(unzip -Z1 "$packages/$zip")" "$(printf '%s\n' \
    "${zip%.zip}/LICENSE" "${zip%.zip}/README.md" "${zip%.zip}/quibex.dll" "${zip%.zip}/quibex.ini" \
    "${zip%.zip}/quibex.def" "${zip%.zip}/include/" "${zip%.zip}/include/quibex.h" \
    "${zip%.zip}/include/quibex_host_functions.h" "${zip%.zip}/include/quibex_host_control.h" \
    "${zip%.zip}/samples/" "${zip%.zip}/samples/quibex-host.exe" \
    "${zip%.zip}/samples/quibex-sample-zone.exe" "${zip%.zip}/samples/wrapper.dll")"
  unzip -q "$packages/$zip" -d "$dir"
  check_documents "$top" quibex.dll
  for file in quibex.dll samples/wrapper.dll samples/quibex-host.exe samples/quibex-sample-zone.exe; do
    check_version_resource "$tools" "$top/$file"
  done

  # A prefix of the suite's own, made once and kept.
  local prefix="$wine_prefixes/win$bits" loader=/usr/lib/wine/wine
  [ "$bits" = 64 ] && loader=/usr/lib/wine/wine64
  wine_prefix_up "$prefix" "$loader" "win$bits"

  (cd "$top" && for program in quibex-host quibex-sample-zone; do
     out="$(wine_run "$bits" "samples\\$program.exe" --version | tr -d '\r')"
     [ "$out" = "$program $version" ] || fail "$name: $program --version says \"$out\""
   done)
  (cd "$top" && wine_run "$bits" 'samples\quibex-sample-zone.exe' zone >/dev/null) ||
    fail "$name: the sample zone maker failed"
  start_server "$top/zone" "$dir/reports.db"
  (cd "$top" && QUIBEX_PASSPHRASE="$pass_phrase" QUIBEX_SERVER="127.0.0.1:$port" \
     QUIBEX_LOCAL_PORT="$port" QUIBEX_DATA_DIR="$(windows_path "$dir/data")" \
     wine_run "$bits" 'samples\quibex-host.exe' --games 1 --banner-time 1) \
    >"$dir/host.out" 2>&1 || { cat "$dir/host.out" >&2; fail "$name: the sample host failed"; }
  stop_server
  check_session "$name" "$dir/host.out" "$dir/reports.db"
  if [ "$bits" = 32 ]; then check_c_host "$top" "$tools"; fi
  wine_prefix_down "$prefix"
}

# check_c_host TOP TOOLS: tests/package/c_host.c, built against the unpacked
# zip's quibex.h alone and the import library made from its quibex.def, plays
# one showing under 32-bit Wine with the shipped host module's defaults; the
# server records it.
check_c_host() {
  local top="$1" tools="$2" dir="$check/c-host"
  mkdir -p "$dir"
  "${tools}dlltool" -d "$top/quibex.def" -l "$dir/libquibex.a" ||
    fail "c-host: no import library from quibex.def"
  "${tools}gcc" -std=c99 -Wall -Wextra -Werror -I "$top/include" "$root/tests/package/c_host.c" \
    -L "$dir" -lquibex -o "$dir/c-host.exe" || fail "c-host: does not build against quibex.h"
  printf '[quibex]\nbannertime=1\n' >"$dir/quibex.ini"
  start_server "$top/zone" "$dir/reports.db"
  (cd "$dir" && WINEPATH="$(windows_path "$top");$(windows_path "$top/samples")" \
     QUIBEX_PASSPHRASE="$pass_phrase" QUIBEX_SERVER="127.0.0.1:$port" QUIBEX_LOCAL_PORT="$port" \
     QUIBEX_DATA_DIR="$(windows_path "$dir/data")" wine_run 32 'c-host.exe') \
    >"$dir/host.out" 2>&1 || { cat "$dir/host.out" >&2; fail "c-host: the C host failed"; }
  stop_server
  local rows
  rows="$(QUIBEX_PASSPHRASE="" "$server" reports --db "$dir/reports.db" --csv | tail -n +2 | grep -c . || true)"
  [ "$rows" -ge 1 ] || { cat "$dir/host.out" >&2; fail "c-host: no display was recorded"; }
  note "c-host: built from quibex.h, $rows places' displays recorded"
}

check_linux_archive() {
  local dir="$check/linux" top="$check/linux/${linux_tgz%.tar.gz}" program out
  note "$linux_tgz"
  mkdir -p "$dir"
  expect_files "$linux_tgz" "$(tar -tzf "$packages/$linux_tgz")" "$(printf '%s\n' \
    "${linux_tgz%.tar.gz}/LICENSE" "${linux_tgz%.tar.gz}/README.md" \
    "${linux_tgz%.tar.gz}/libquibex.so" "${linux_tgz%.tar.gz}/quibex.ini" \
    "${linux_tgz%.tar.gz}/include/" "${linux_tgz%.tar.gz}/include/quibex.h" \
    "${linux_tgz%.tar.gz}/include/quibex_host_functions.h" \
    "${linux_tgz%.tar.gz}/include/quibex_host_control.h" \
    "${linux_tgz%.tar.gz}/samples/" "${linux_tgz%.tar.gz}/samples/libwrapper.so" \
    "${linux_tgz%.tar.gz}/samples/quibex-host" "${linux_tgz%.tar.gz}/samples/quibex-sample-zone")"
  local owners
  owners="$(tar --numeric-owner -tvzf "$packages/$linux_tgz" | awk '{ print $2 }' | LC_ALL=C sort -u)"
  [ "$owners" = "0/0" ] || fail "$linux_tgz: entries owned by $(tr '\n' ' ' <<<"$owners")instead of 0/0"
  tar -xzf "$packages/$linux_tgz" -C "$dir"
  check_documents "$top" libquibex.so
  for program in quibex-host quibex-sample-zone; do
    out="$("$top/samples/$program" --version)"
    [ "$out" = "$program $version" ] || fail "linux: $program --version says \"$out\""
  done
  (cd "$top" && samples/quibex-sample-zone zone) || fail "linux: the sample zone maker failed"
  start_server "$top/zone" "$dir/reports.db"
  (cd "$top" && env -u LD_LIBRARY_PATH QUIBEX_PASSPHRASE="$pass_phrase" \
     QUIBEX_SERVER="127.0.0.1:$port" QUIBEX_LOCAL_PORT="$port" QUIBEX_DATA_DIR="$dir/data" \
     samples/quibex-host --games 1 --banner-time 1) \
    >"$dir/host.out" 2>&1 || { cat "$dir/host.out" >&2; fail "linux: the sample host failed"; }
  stop_server
  check_session linux "$dir/host.out" "$dir/reports.db"
}

# The value of KEY= in the unit file $1 (the last one).
unit_value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

check_deb() {
  local dir="$check/deb" scratch="$reach/deb-root" program out page section
  note "$deb"
  mkdir -p "$dir"
  dpkg-deb -x "$packages/$deb" "$scratch"
  expect_files "$deb" "$(cd "$scratch" && find . -type f | sed 's#^\./#/#')" "$(printf '%s\n' \
    /usr/bin/quibex-server /usr/bin/quibex-store /usr/bin/quibex-sample-zone \
    /usr/share/man/man1/quibex-server.1.gz /usr/share/man/man1/quibex-store.1.gz \
    /usr/share/man/man1/quibex-sample-zone.1.gz /lib/systemd/system/quibex-server.service \
    /etc/quibex-server/main.zone /etc/quibex-server/banners/free_after.bmp \
    /etc/quibex-server/banners/free_before.bmp /etc/quibex-server/banners/paid_after.bmp \
    /etc/quibex-server/banners/paid_before.bmp /usr/share/doc/quibex-server/README \
    /usr/share/doc/quibex-server/copyright /usr/share/doc/quibex-server/changelog.gz)"
  dpkg-deb -e "$packages/$deb" "$dir/control"
  expect_files "$deb's control files" "$(cd "$dir/control" && ls)" "$(printf '%s\n' \
    conffiles control md5sums postinst postrm prerm)"
  [ "$(dpkg-deb -f "$packages/$deb" Version)" = "$version" ] || fail "$deb: wrong Version"
  dpkg-deb -f "$packages/$deb" Depends | grep -q "libsqlite3-0" || fail "$deb: no dependency on SQLite"
  dpkg-deb -f "$packages/$deb" Depends | grep -q "init-system-helpers" ||
    fail "$deb: no dependency on init-system-helpers, whose tools the maintainer scripts call"
  grep -q "Permission is hereby granted" "$scratch/usr/share/doc/quibex-server/copyright" ||
    fail "$deb: the copyright file lacks the licence"
  for program in quibex-server quibex-store quibex-sample-zone; do
    out="$("$scratch/usr/bin/$program" --version)"
    [ "$out" = "$program $version" ] || fail "$deb: $program --version says \"$out\""
    page="$(zcat "$scratch/usr/share/man/man1/$program.1.gz")"
    for section in OPTIONS ENVIRONMENT FILES '"SEE ALSO"'; do
      grep -q "^\.SH $section" <<<"$page" || fail "$deb: the manual page of $program has no $section"
    done
  done

  local unit="$scratch/lib/systemd/system/quibex-server.service" setting
  for setting in DynamicUser=yes ProtectSystem=strict NoNewPrivileges=yes CapabilityBoundingSet= \
                 'ExecReload=/bin/kill -HUP $MAINPID'; do
    grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
  done
  local exposure
  exposure="$(systemd-analyze security --offline=yes "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
  [ -n "$exposure" ] || fail "systemd-analyze security gives no exposure level for the unit"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
    fail "the unit's exposure level is $exposure, above 2.0 (systemd-analyze security)"
  note "$deb: the unit's exposure level is $exposure"
  local state credential credential_id credential_file exec_start
  state="$(unit_value "$unit" StateDirectory)"
  credential="$(unit_value "$unit" LoadCredential)"
  exec_start="$(unit_value "$unit" ExecStart)"
  credential_id="${credential%%:*}"
  credential_file="${credential#*:}"
  [ -n "$state" ] && [ -n "$credential_id" ] && [ "$credential_file" != "$credential" ] ||
    fail "the unit lacks StateDirectory= or LoadCredential=ID:FILE"
  grep -qF -- "--passphrase-file \${CREDENTIALS_DIRECTORY}/$credential_id" <<<"$exec_start" ||
    fail "the unit does not give the server its credential with --passphrase-file"

  # What systemd would give the service: the operator's root-only pass phrase
  # file, copied into the credentials folder readable by the service's user
  # only; the state folder owned by that user; the unit's environment and
  # nothing else. As root, the server runs as a user of its own, without
  # capabilities and unable to gain any.
  local user_id="" runner=()
  if [ "$(id -u)" -eq 0 ]; then
    user_id=61999
    runner=(setpriv --reuid="$user_id" --regid="$user_id" --clear-groups
            --inh-caps=-all --bounding-set=-all --no-new-privs)
  fi
  install -d -m 755 "$scratch/$(dirname "$credential_file")"
  (umask 077 && echo "$pass_phrase" >"$scratch$credential_file")
  local credentials_dir="$reach/run/credentials/quibex-server.service"
  local state_dir="$scratch/var/lib/$state"
  install -d -m 700 "$credentials_dir" "$state_dir"
  install -m 400 "$scratch$credential_file" "$credentials_dir/$credential_id"
  if [ -n "$user_id" ]; then
    chown -R "$user_id:$user_id" "$credentials_dir" "$state_dir"
    chmod 755 "$reach/run" "$reach/run/credentials"
  fi
  local environment=("PATH=/usr/bin:/bin" "CREDENTIALS_DIRECTORY=$credentials_dir"
                     "STATE_DIRECTORY=$state_dir")
  local assignment
  while read -r assignment; do
    [ -n "$assignment" ] && environment+=("$assignment")
  done < <(sed -n 's/^Environment=//p' "$unit" | tr ' ' '\n')

  # The command line: ${NAME} replaced from that environment, absolute paths
  # moved into the scratch root.
  local words=() word entry command=()
  read -ra words <<<"$exec_start"
  for word in "${words[@]}"; do
    for entry in "${environment[@]}"; do
      word="${word//\$\{${entry%%=*}\}/${entry#*=}}"
    done
    [[ "$word" == *'${'* ]] && fail "the unit's command line uses an unknown variable: $word"
    if [[ "$word" == /* && "$word" != "$reach"/* ]]; then word="$scratch$word"; fi
    command+=("$word")
  done
  echo "${command[*]}" >"$dir/command-line"

  # As root: a network namespace of its own (the unit's fixed port is free
  # there) and, where mount namespaces are allowed, every file system
  # read-only but the state folder, as ProtectSystem=strict leaves it.
  local isolate=() prepare='ip link set lo up && shift && exec "$@"' read_only=""
  if [ -n "$user_id" ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
    isolate=(unshare --net)
    if unshare --mount sh -c "$read_only_root" sh "$state_dir" \
         "${runner[@]}" sh -c 'touch "$1/probe" && rm "$1/probe" && ! touch /tmp/.quibex-probe 2>/dev/null' \
         sh "$state_dir" 2>/dev/null; then
      isolate=(unshare --net --mount)
      prepare="ip link set lo up || exit 3
$read_only_root"
      read_only=yes
    else
      rm -f /tmp/.quibex-probe
      note "$deb: no read-only root for the server (mount namespaces are not allowed here); skipped"
    fi
  fi
  local log="$dir/server.log"
  if [ ${#isolate[@]} -gt 0 ]; then
    "${isolate[@]}" sh -c "$prepare" sh "$state_dir" \
      ${runner[@]+"${runner[@]}"} env -i "${environment[@]}" "${command[@]}" 2>"$log" &
  else
    ${runner[@]+"${runner[@]}"} env -i "${environment[@]}" "${command[@]}" 2>"$log" &
  fi
  server_pid=$!
  for _ in $(seq 100); do
    grep -q "listening on port" "$log" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "listening on port 9901" "$log" || { cat "$log" >&2; fail "the unit's server did not start"; }
  [ -f "$state_dir/reports.db" ] || fail "the unit's server made no database in its state folder"
  kill -TERM "$server_pid"
  local status=0
  wait "$server_pid" || status=$?
  server_pid=""
  [ $status -eq 0 ] && grep -q "stopped" "$log" || { cat "$log" >&2; fail "the unit's server did not stop cleanly"; }
  note "$deb: the unit's server started${user_id:+ as user $user_id without capabilities}${read_only:+ on a read-only root} and stopped"

  lintian --fail-on error "$packages/$deb" >"$dir/lintian.log" 2>&1 ||
    { cat "$dir/lintian.log" >&2; fail "lintian found errors in $deb"; }
  note "$deb: lintian: $(grep -c '^[EW]:' "$dir/lintian.log" || true) errors and warnings"
}

# Run by sh -c with the state folder as $1 and the command after it: every
# mount but the kernel's own file systems read-only, the state folder
# writable again (a bind mount takes the flags of the mount it comes from),
# then the command.
read_only_root='state="$1"; shift
mount --make-rprivate / || exit 3
for point in $(awk "\$4 !~ /^ro(,|\$)/ { print \$2 }" /proc/self/mounts | sort -u); do
  case "$point" in /proc|/proc/*|/sys|/sys/*|/dev|/dev/*) continue ;; esac
  mount -o remount,bind,ro "$(printf "%b" "$point")" || exit 3
done
mount --bind "$state" "$state" && mount -o remount,bind,rw "$state" || exit 3
exec "$@"'

# The maintainer scripts, as dpkg runs them (as root only: dpkg --root runs
# them chrooted): installed into a scratch root that holds a shell, rm and
# rmdir, /dev/null, stand-ins for systemctl, deb-systemd-invoke and deb-systemd-helper
# that record their calls, and /run/systemd/system. A first installation
# only reloads systemd; an upgrade (the same package again) restarts a
# running service; removal stops it; purge removes the secrets and the
# state folder.
check_maintainer_scripts() {
  if [ "$(id -u)" -ne 0 ]; then
    note "$deb: maintainer scripts not tried (dpkg --root runs them chrooted, as root only)"
    return 0
  fi
  local root="$check/dpkg-root" tool program library calls
  note "$deb: maintainer scripts in a scratch root"
  mkdir -p "$root"/{bin,usr/bin,etc,tmp,run/systemd/system,var/lib/dpkg/{info,updates,triggers}}
  : >"$root/var/lib/dpkg/status"
  # The scripts send their tools' output to /dev/null: a plain file does.
  mkdir -p "$root/dev"
  : >"$root/dev/null"
  for program in /bin/sh /bin/rm /bin/rmdir; do
    cp -L "$program" "$root/bin/"
    for library in $(ldd "$program" | grep -o '/[^ ]*'); do
      mkdir -p "$root$(dirname "$library")"
      cp -L "$library" "$root$library"
    done
  done
  for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
    printf '#!/bin/sh\necho "%s $*" >>/calls\n' "$tool" >"$root/usr/bin/$tool"
    chmod 755 "$root/usr/bin/$tool"
  done
  calls="$root/calls"
  # dpkg_step WHAT ARGS...: runs dpkg in the scratch root, with what its
  # scripts called in $calls afterwards.
  dpkg_step() {
    local what="$1"
    shift
    : >"$calls"
    PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg --root="$root" --force-depends --force-not-root \
      "$@" >"$check/dpkg-$what.log" 2>&1 || { cat "$check/dpkg-$what.log" >&2; fail "dpkg $what failed"; }
  }
  expect_calls() {
    local what="$1" want="$2"
    [ "$(cat "$calls")" = "$want" ] || {
      echo "the maintainer scripts of $what called:" >&2
      cat "$calls" >&2
      echo "instead of:" >&2
      echo "$want" >&2
      fail "$deb: wrong maintainer script calls on $what"
    }
  }
  local unit=quibex-server.service
  dpkg_step install -i "$packages/$deb"
  expect_calls "the first installation" "systemctl --system daemon-reload"
  dpkg_step upgrade -i "$packages/$deb"
  expect_calls "an upgrade" "$(printf '%s\n' "systemctl --system daemon-reload" \
    "deb-systemd-invoke try-restart $unit")"
  # What the operator and the service made: the pass phrase, the console's
  # token, the state folder behind DynamicUser='s link.
  echo secret >"$root/etc/quibex-server/passphrase"
  echo token >"$root/etc/quibex-server/console-token"
  mkdir -p "$root/var/lib/private/quibex-server"
  echo reports >"$root/var/lib/private/quibex-server/reports.db"
  ln -s private/quibex-server "$root/var/lib/quibex-server"
  dpkg_step remove -r quibex-server
  expect_calls "a removal" "$(printf '%s\n' "deb-systemd-invoke stop $unit" \
    "systemctl --system daemon-reload")"
  [ -f "$root/etc/quibex-server/passphrase" ] && [ -f "$root/etc/quibex-server/main.zone" ] ||
    fail "$deb: a removal took the configuration, which only a purge removes"
  [ ! -e "$root/usr/bin/quibex-server" ] || fail "$deb: a removal left the server's program"
  dpkg_step purge -P quibex-server
  expect_calls "a purge" "$(printf '%s\n' "systemctl --system daemon-reload" \
    "deb-systemd-helper purge $unit")"
  local left
  left="$(cd "$root" && find etc/quibex-server var/lib/quibex-server var/lib/private/quibex-server \
    2>/dev/null || true)"
  [ -z "$left" ] || fail "$deb: a purge left $(tr '\n' ' ' <<<"$left")"
  note "$deb: install, upgrade, removal and purge called what they should; purge left no secret"
}

# A second build from a copy of the commit (git archive; of the working
# tree's tracked files when they differ from it) in a folder of another user,
# as that user when run as root: the same bytes, whoever builds. The copy's
# compiler outputs come from a copy of the first build's ccache.
check_reproducible() {
  local base="$reach/second" tree="$reach/second/tree" commit user_id="" runner=()
  note "a second package build in $tree"
  [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ] ||
    fail "$root is not the top of a git work tree, whose commit the copy takes"
  commit="$(git stash create)"
  if [ -n "$commit" ]; then
    note "the working tree differs from HEAD: the copy takes its tracked files as they are now"
  else
    commit=HEAD
  fi
  mkdir -p "$tree" "$base/home"
  git archive "$commit" | tar -xf - -C "$tree"
  local cache
  cache="$(ccache --get-config cache_dir 2>/dev/null || true)"
  if [ -n "$cache" ] && [ -d "$cache" ]; then
    # Others may use the cache meanwhile: a file that goes during the copy
    # only costs a compilation.
    cp -a "$cache" "$base/ccache" 2>/dev/null || true
  fi
  if [ "$(id -u)" -eq 0 ]; then
    user_id=61950
    chown -R "$user_id:$user_id" "$base"
    runner=(setpriv --reuid="$user_id" --regid="$user_id" --clear-groups)
  fi
  local start=$SECONDS
  (cd "$tree" && ${runner[@]+"${runner[@]}"} env HOME="$base/home" CCACHE_DIR="$base/ccache" \
     CCACHE_BASEDIR="$tree" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" QUIBEX_JOBS="$jobs" \
     bash scripts/package.sh >"$check/second-build.log" 2>&1) ||
    { tail -40 "$check/second-build.log" >&2; fail "the second package build failed"; }
  if ! diff "$packages/SHA256SUMS" "$tree/build/packages/SHA256SUMS" >&2; then
    fail "two package builds of one tree in two folders${user_id:+, by root and by user $user_id,} differ"
  fi
  note "the second build${user_id:+, as user $user_id,} took $((SECONDS - start)) s and gave the same SHA256SUMS"
}

check_windows_zip 32 "$win32_zip" i686-w64-mingw32-
check_windows_zip 64 "$win64_zip" x86_64-w64-mingw32-
check_linux_archive
check_deb
check_maintainer_scripts
check_reproducible
ls -l "$packages"
