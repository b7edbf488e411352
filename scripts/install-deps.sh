#!/usr/bin/env bash
# Installs the Debian packages that the build and every test suite need.
# As root it installs what is missing; otherwise it names what to install.
set -euo pipefail

# package:file that shows it is installed
needs=(
  "cmake:/usr/bin/cmake"
  "g++:/usr/bin/g++"
  "make:/usr/bin/make"
  "googletest:/usr/src/googletest/CMakeLists.txt"
  "nettle-dev:/usr/include/nettle/arcfour.h"
  "clang:/usr/bin/clang++"
  "libclang-rt-dev:/usr/bin/clang++"
  "g++-mingw-w64-x86-64-posix:/usr/bin/x86_64-w64-mingw32-g++-posix"
  "wine64:/usr/lib/wine/wine64"
)

missing=()
for entry in "${needs[@]}"; do
  pkg="${entry%%:*}"
  file="${entry#*:}"
  if [ ! -e "$file" ]; then
    missing+=("$pkg")
  fi
done
# libFuzzer's runtime comes with libclang-rt-*-dev; clang alone is not enough.
if [ -x /usr/bin/clang++ ] && ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a \
     >/dev/null 2>&1; then
  missing+=("libclang-rt-dev")
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
# Unique, in order.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
