# Shell functions the scripts share; sourced, with the tree's root as the
# current folder: . scripts/common.sh

# configure_preset PRESET [ARGS...]: cmake --preset PRESET ARGS..., its
# output in build/PRESET.configure.log, printed when configuring fails.
configure_preset() {
  local preset="$1" log="build/$1.configure.log"
  mkdir -p build
  cmake --preset "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
}

# release_build TARGET...: configures the release preset and builds the
# targets (QUIBEX_JOBS at a time, default the number of processors).
release_build() {
  configure_preset release || return 1
  cmake --build --preset release -j "${QUIBEX_JOBS:-$(nproc)}" --target "$@" >/dev/null
}

# stop_child PID: asks a child of this shell that still runs to end
# (SIGTERM) and waits for it. Nothing for an empty PID or one that has ended.
stop_child() {
  local pid="$1"
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

# random_pass_phrase: 36 hexadecimal digits from /dev/urandom, for a run's
# own pass phrase or password.
random_pass_phrase() {
  od -An -N18 -tx1 /dev/urandom | tr -d ' \n'
}

# wine_prefix_up PREFIX LOADER ARCH: makes the Wine prefix (ARCH win32 or
# win64) once and keeps a wine server running on it, so that the programs
# run there share one instead of starting their own. The prefix is made
# before any server starts: one started on an empty prefix would make it a
# 64-bit one, where 32-bit programs cannot run.
wine_prefix_up() {
  local prefix="$1" loader="$2" arch="$3"
  if [ ! -f "$prefix/system.reg" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      "$loader" wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w || true
  fi
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -p || true
}

# wine_prefix_down PREFIX: ends the prefix's wine server and its programs.
wine_prefix_down() {
  WINEPREFIX="$1" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}
