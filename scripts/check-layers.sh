#!/usr/bin/env bash
# Fails when a source includes a folder added after its own, or when product
# code includes test support.
#
# The order is read from the add_subdirectory lines of the top CMakeLists.txt;
# tools/ and server/ expand to their folders in the order their own
# CMakeLists.txt adds them, and server/ itself (the program) comes after its
# folders. The rest of tests/ comes last. Test support is exactly a layer's
# testing/ folder and tests/support/: test sources (*_test.cpp, the testing/
# folders and everything under tests/) and the benchmarks (tools/bench/) may
# include it, nothing else.
#
#   scripts/check-layers.sh              checks the tree
#   scripts/check-layers.sh --self-test  checks that a product file including
#                                        test support, and a server layer
#                                        including a later one, both fail
set -uo pipefail
cd "$(dirname "$0")/.."

subdirectories() {
  sed -n 's/^[[:space:]]*add_subdirectory(\([^)]*\)).*/\1/p' "$1"
}

# The folders in order, one a line, for the tree in the current folder.
read_layers() {
  local dir sub
  while read -r dir; do
    case "$dir" in
      tools | server)
        while read -r sub; do echo "$dir/$sub"; done < <(subdirectories "$dir/CMakeLists.txt")
        [ "$dir" = server ] && echo server
        ;;
      *) echo "$dir" ;;
    esac
  done < <(subdirectories CMakeLists.txt)
}

is_test_source() {
  [[ "$1" == tests/* || "$1" == *_test.cpp || "$1" == */testing/* ]]
}

is_test_support() {
  [[ "$1" == tests/support/* || "$1" == */testing/* ]]
}

tree_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
    [ "$(git rev-parse --show-toplevel)" = "$PWD" ]; then
    git ls-files -- '*.cpp' '*.h'
  else
    find . -type f \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||'
  fi
}

# Checks the tree in the current folder; prints each finding and fails on any.
check_tree() {
  local -a layers
  mapfile -t layers < <(read_layers)

  # The layer index of a path: the longest listed folder that holds it.
  layer_of() {
    local path="$1" best=-1 best_len=0 i
    for i in "${!layers[@]}"; do
      local dir="${layers[$i]}"
      if [[ "$path" == "$dir/"* ]] && [ ${#dir} -gt $best_len ]; then
        best=$i best_len=${#dir}
      fi
    done
    if [ $best -lt 0 ] && [[ "$path" == tests/* ]]; then best=${#layers[@]}; fi
    echo "$best"
  }

  local failed=0 file own inc top theirs
  declare -A cache
  while IFS= read -r file; do
    own=$(layer_of "$file")
    [ "$own" -lt 0 ] && continue
    while IFS= read -r inc; do
      [ -e "$inc" ] || continue
      if is_test_support "$inc" && ! is_test_source "$file" && [[ "$file" != tools/bench/* ]]; then
        echo "check-layers: $file includes $inc, which is test support" >&2
        failed=1
        continue
      fi
      top="${inc%/*}"
      if [ -z "${cache[$top]+x}" ]; then cache[$top]=$(layer_of "$inc"); fi
      theirs=${cache[$top]}
      if [ "$theirs" -gt "$own" ]; then
        echo "check-layers: $file includes $inc, from a folder added after its own" >&2
        failed=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(tree_sources)
  [ $failed -eq 0 ] || return 1
  echo "check-layers: ${#layers[@]} folders in order, no include climbs"
}

# A scratch tree with this tree's CMakeLists.txt files and a few sources;
# `case` names the include that must fail.
self_test_case() {
  local root="$1" name="$2" file="$3" include="$4"
  rm -rf "$root" && mkdir -p "$root"
  local f
  for f in CMakeLists.txt tools/CMakeLists.txt server/CMakeLists.txt; do
    mkdir -p "$root/$(dirname "$f")" && cp "$f" "$root/$f"
  done
  for f in platform/socket.h server/store/report_store.h server/store/testing/postgres_server.h \
           server/core/zone_file.h server/console/console_text.h; do
    mkdir -p "$root/$(dirname "$f")" && : >"$root/$f"
  done
  mkdir -p "$root/$(dirname "$file")"
  printf '#include "platform/socket.h"\n#include "%s"\n' "$include" >"$root/$file"
  (cd "$root" && check_tree) >"$root.out" 2>&1
}

self_test() {
  local scratch status=0
  scratch=$(mktemp -d) || return 1
  # A product file that includes test support, and a server layer that
  # includes a later one, must fail; an include of an earlier layer passes.
  local -a cases=(
    "fail server/core/zone_file.cpp server/store/testing/postgres_server.h"
    "fail server/store/report_store.cpp server/console/console_text.h"
    "fail server/core/request_handler.cpp server/console/console_text.h"
    "pass server/console/console_view.cpp server/store/report_store.h"
    "pass server/store/report_store_test.cpp server/store/testing/postgres_server.h"
  )
  local entry expect file include
  for entry in "${cases[@]}"; do
    read -r expect file include <<<"$entry"
    if self_test_case "$scratch/tree" "$expect" "$file" "$include"; then
      got=pass
    else
      got=fail
    fi
    if [ "$got" != "$expect" ]; then
      echo "check-layers --self-test: $file including $include should $expect, did $got:" >&2
      cat "$scratch/tree.out" >&2
      status=1
    fi
  done
  rm -rf "$scratch"
  [ $status -eq 0 ] && echo "check-layers --self-test: ${#cases[@]} cases as expected"
  return $status
}

case "${1:-}" in
  --self-test) self_test ;;
  "") check_tree ;;
  *) echo "usage: $0 [--self-test]" >&2; exit 2 ;;
esac
