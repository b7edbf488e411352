#!/usr/bin/env bash
# Lint: the layer order of the includes (scripts/check-layers.sh, and its
# --self-test), the README's table of suites against scripts/test-all.sh,
# clang-format (the repository's .clang-format) over every C++ source of the
# tree, and clang-tidy (.clang-tidy, every finding an error) over the sources
# that are not test cases. Test support (a layer's testing/ folder and
# tests/support/) is checked like the product code: benchmarks and many tests
# build on it.
#
#   scripts/lint.sh              all four
#   scripts/lint.sh layers       the include order only (and its self-test)
#   scripts/lint.sh suites       the README's table of suites against test-all.sh
#   scripts/lint.sh format       clang-format only
#   scripts/lint.sh tidy         clang-tidy only
#   scripts/lint.sh fix          reformat every source in place (clang-format -i)
#
# clang-tidy takes the compile commands of the tsa build (clang) for the
# sources built on Linux and those of the win32 build for the Windows backend;
# both presets are configured here (nothing is built). Files are checked
# QUIBEX_JOBS at a time (default: the number of processors).
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

jobs="${QUIBEX_JOBS:-$(nproc)}"
clang_format="${QUIBEX_CLANG_FORMAT:-clang-format}"
clang_tidy="${QUIBEX_CLANG_TIDY:-clang-tidy}"
windows_cxx=i686-w64-mingw32-g++-posix

# Every C++ source of the tree, build folders and other ignored files aside.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp' |
      while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done
  else
    find . -path ./build -prune -o -path ./.git -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print |
      sed 's|^\./||'
  fi
}

# Translation units that are not test cases: no *_test.cpp, nothing under
# tests/ (the fuzz harnesses included) but the shared support in tests/support/.
non_test_units() {
  sources | grep -E '\.(cpp|cc)$' | while IFS= read -r f; do
    case "$f" in
      tests/support/*) printf '%s\n' "$f" ;;
      tests/* | *_test.cpp | *_test.cc) ;;
      *) printf '%s\n' "$f" ;;
    esac
  done
}

# The README's table of suites names the suites of scripts/test-all.sh's
# all_suites, in the same order.
run_suites() {
  echo "lint: the README's suites"
  local script readme
  script="$(sed -n 's/^all_suites=(\(.*\))$/\1/p' scripts/test-all.sh | tr ' ' '\n')"
  readme="$(sed -n '/^| suite | what |$/,/^$/p' README.md | sed -n 's/^| `\([a-z0-9]*\)` |.*/\1/p')"
  if [ -z "$script" ] || [ "$script" != "$readme" ]; then
    echo "lint: the README's table of suites ($(echo $readme)) is not all_suites of" \
      "scripts/test-all.sh ($(echo $script))" >&2
    return 1
  fi
}

run_format() {
  echo "lint: clang-format"
  sources | xargs -r -P "$jobs" -n 20 "$clang_format" --dry-run --Werror
}

run_fix() {
  echo "lint: clang-format -i"
  sources | xargs -r -P "$jobs" -n 20 "$clang_format" -i
}

# The files a build's compile commands hold, relative to the tree.
units_of() {
  grep -o '"file": "[^"]*"' "build/$1/compile_commands.json" | sed 's/^"file": "//; s/"$//' |
    sed "s|^$PWD/||" | sort -u
}

# clang does not find the MinGW-w64 headers by itself; take them from the
# cross compiler.
windows_args() {
  printf '%s\n' --extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc++
  echo | "$windows_cxx" -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | grep '^ ' |
    sed 's/^ */--extra-arg=-isystem/'
}

# Checks the files on standard input with the given build's compile commands;
# prints the output of those with findings only.
tidy_files() {
  local build="$1"
  shift
  xargs -r -P "$jobs" -I{} bash -c '
    out=$("$@" -p "'"$build"'" --quiet --warnings-as-errors="*" "{}" 2>&1)
    rc=$?
    if [ $rc -ne 0 ]; then
      printf "%s\n" "$out" | grep -vE "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$"
    fi
    exit $rc' _ "$@"
}

run_tidy() {
  echo "lint: clang-tidy"
  mkdir -p build
  configure_preset tsa || return 1
  configure_preset win32 || return 1
  local -a units native windows unbuilt
  mapfile -t units < <(non_test_units | sort)
  mapfile -t native < <(comm -12 <(printf '%s\n' "${units[@]}") <(units_of tsa))
  mapfile -t windows < <(comm -12 <(printf '%s\n' "${units[@]}" | grep '/win32/') <(units_of win32))
  mapfile -t unbuilt < <(comm -23 <(printf '%s\n' "${units[@]}") \
                                  <(printf '%s\n' "${native[@]}" "${windows[@]}" | sort))
  local status=0
  if [ ${#unbuilt[@]} -ne 0 ] && [ -n "${unbuilt[0]}" ]; then
    echo "lint: not built by the tsa or win32 preset, so not checked: ${unbuilt[*]}" >&2
    status=1
  fi
  printf '%s\n' "${native[@]}" | tidy_files build/tsa "$clang_tidy" || status=1
  local -a extra
  mapfile -t extra < <(windows_args)
  printf '%s\n' "${windows[@]}" | tidy_files build/win32 "$clang_tidy" "${extra[@]}" || status=1
  return $status
}

parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(layers suites format tidy)
status=0
for part in "${parts[@]}"; do
  case "$part" in
    layers) { bash scripts/check-layers.sh && bash scripts/check-layers.sh --self-test; } || status=1 ;;
    suites) run_suites || status=1 ;;
    format) run_format || status=1 ;;
    tidy) run_tidy || status=1 ;;
    fix) run_fix || status=1 ;;
    *) echo "usage: $0 [layers|suites|format|tidy|fix]..." >&2; exit 2 ;;
  esac
done
if [ $status -eq 0 ]; then
  echo "lint: clean"
else
  echo "lint: findings above" >&2
fi
exit $status
