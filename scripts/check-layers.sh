#!/usr/bin/env bash
# Fails when a source includes a folder added after its own in the top
# CMakeLists.txt, or when product code includes test support. The order is
# read from the add_subdirectory lines there (tools/ expands to its folders in
# the order tools/CMakeLists.txt adds them; tests/support/ comes right after
# the platform layer); the rest of tests/ comes last. Test support is a
# layer's testing/ folder and tests/support/: test sources (*_test.cpp, the
# testing/ folders and everything under tests/) and the benchmarks
# (tools/bench/) may include it, nothing else.
set -uo pipefail
cd "$(dirname "$0")/.."

layers=()
while read -r dir; do
  if [ "$dir" = tools ]; then
    while read -r sub; do layers+=("tools/$sub"); done < <(
      sed -n 's/^[[:space:]]*add_subdirectory(\([^)]*\)).*/\1/p' tools/CMakeLists.txt)
  else
    layers+=("$dir")
  fi
done < <(sed -n 's/^[[:space:]]*add_subdirectory(\([^)]*\)).*/\1/p' CMakeLists.txt)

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

is_test_source() {
  [[ "$1" == tests/* || "$1" == *_test.cpp || "$1" == */testing/* ]]
}

is_test_support() {
  [[ "$1" == tests/support/* || "$1" == */testing/* ]]
}

failed=0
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
done < <(git ls-files -- '*.cpp' '*.h')

if [ $failed -ne 0 ]; then exit 1; fi
echo "check-layers: ${#layers[@]} folders in order, no include climbs"
