#!/usr/bin/env bash
# Installs the Debian packages that the build and every test suite need.
# As root it installs what is missing; otherwise it names what to install.
set -euo pipefail

# package:file that shows it is installed (the package may carry an
# architecture, as wine32:i386 does)
needs=(
  "cmake:/usr/bin/cmake"
  "g++:/usr/bin/g++"
  "make:/usr/bin/make"
  "googletest:/usr/src/googletest/CMakeLists.txt"
  "nettle-dev:/usr/include/nettle/arcfour.h"
  "clang:/usr/bin/clang++"
  "libclang-rt-dev:/usr/bin/clang++"
  "clang-format:/usr/bin/clang-format"
  "clang-tidy:/usr/bin/clang-tidy"
  "libsqlite3-dev:/usr/include/sqlite3.h"
  "libpq-dev:/usr/include/postgresql/libpq-fe.h"
  "libuv1-dev:/usr/include/uv.h"
  "haproxy:/usr/sbin/haproxy"
  "libmicrohttpd-dev:/usr/include/microhttpd.h"
  "libcpp-httplib-dev:/usr/include/httplib.h"
  "prometheus-cpp-dev:/usr/include/prometheus/registry.h"
  "nlohmann-json3-dev:/usr/include/nlohmann/json.hpp"
  "pkgconf:/usr/bin/pkg-config"
  "chromium:/usr/bin/chromium"
  "chromium-driver:/usr/bin/chromedriver"
  "python3-selenium:/usr/lib/python3/dist-packages/selenium/__init__.py"
  "libbenchmark-dev:/usr/include/benchmark/benchmark.h"
  "libssl-dev:/usr/include/openssl/rc4.h"
  "python3-matplotlib:/usr/lib/python3/dist-packages/matplotlib/__init__.py"
  "g++-mingw-w64-x86-64-posix:/usr/bin/x86_64-w64-mingw32-g++-posix"
  "g++-mingw-w64-i686-posix:/usr/bin/i686-w64-mingw32-g++-posix"
  "wine64:/usr/lib/wine/wine64"
  "wine32:i386:/usr/lib/wine/wine"
  "dpkg-dev:/usr/bin/dpkg-shlibdeps"
  "lintian:/usr/bin/lintian"
  "systemd:/usr/bin/systemd-analyze"
  "help2man:/usr/bin/help2man"
  "fakeroot:/usr/bin/fakeroot"
  "unzip:/usr/bin/unzip"
  "ccache:/usr/bin/ccache"
)

missing=()
for entry in "${needs[@]}"; do
  pkg="${entry%:*}"
  file="${entry##*:}"
  if [ ! -e "$file" ]; then
    missing+=("$pkg")
  fi
done
# libFuzzer's runtime comes with libclang-rt-*-dev; clang alone is not enough.
if [ -x /usr/bin/clang++ ] && ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a \
     >/dev/null 2>&1; then
  missing+=("libclang-rt-dev")
fi
# The server programs of PostgreSQL sit in a folder named for their version.
if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
  missing+=("postgresql")
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
# Unique, in order.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')

# 32-bit Wine comes from the i386 architecture, which apt must know first.
needs_i386=no
for pkg in "${missing[@]}"; do
  case "$pkg" in *:i386) needs_i386=yes ;; esac
done
if [ $needs_i386 = yes ] && dpkg --print-foreign-architectures | grep -qx i386; then
  needs_i386=no
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  if [ $needs_i386 = yes ]; then
    echo "  sudo dpkg --add-architecture i386" >&2
  fi
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ $needs_i386 = yes ]; then
  dpkg --add-architecture i386
fi
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
