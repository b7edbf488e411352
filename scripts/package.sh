#!/usr/bin/env bash
# Builds the release packages into build/packages/, with SHA256SUMS beside
# them:
#   quibex-VERSION-win32.zip, quibex-VERSION-win64.zip   the plug-in for Windows
#   quibex-VERSION-linux-x86_64.tar.gz                   the plug-in for Linux
#   quibex-server_VERSION_amd64.deb                      the server package
# VERSION is the one of the top CMakeLists.txt. Each comes from its own
# package build (presets package-linux, package-win32, package-win64, in
# build/<preset>), made by CPack.
#
#   scripts/package.sh                    every package
#   scripts/package.sh linux win32        only the named builds' packages
#
# Two runs on one commit give the same bytes, wherever the tree lies and
# whoever runs them: every time stamp is SOURCE_DATE_EPOCH, by default the
# commit's time (a tree without git history must set it), and every archive
# entry belongs to root (0/0): CPack runs under fakeroot, so that the
# archives record no builder's uid or name. QUIBEX_JOBS sets the parallel
# jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
root="$PWD"
jobs="${QUIBEX_JOBS:-$(nproc)}"

platforms=("$@")
[ ${#platforms[@]} -eq 0 ] && platforms=(linux win32 win64)
for platform in "${platforms[@]}"; do
  case "$platform" in
    linux|win32|win64) ;;
    *) echo "package: unknown build '$platform' (linux, win32 or win64)" >&2; exit 2 ;;
  esac
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null)"; then
    echo "package: no git history here; set SOURCE_DATE_EPOCH" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
# Without fakeroot only root's own archives are owned by root.
as_root=()
if command -v fakeroot >/dev/null; then
  as_root=(fakeroot --)
elif [ "$(id -u)" -ne 0 ]; then
  echo "package: fakeroot is missing (apt-get install fakeroot)" >&2
  exit 1
fi
# The archives' entries keep their permissions, and a zip keeps local times.
umask 022
export TZ=UTC LC_ALL=C

out="$root/build/packages"
rm -rf "$out"
mkdir -p "$out"
for platform in "${platforms[@]}"; do
  preset="package-$platform"
  dir="$root/build/$preset"
  echo "=== $preset"
  mkdir -p "$dir"
  configure_preset "$preset" -DQUIBEX_SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH"
  cmake --build --preset "$preset" -j "$jobs" --target package_contents
  rm -rf "$dir/cpack"
  (cd "$dir" && ${as_root[@]+"${as_root[@]}"} cpack >"$dir.cpack.log" 2>&1) || { cat "$dir.cpack.log" >&2; exit 1; }
  find "$dir/cpack" -maxdepth 1 -type f \( -name '*.zip' -o -name '*.tar.gz' -o -name '*.deb' \) \
    -exec cp {} "$out/" \;
done

cd "$out"
sha256sum -- $(LC_ALL=C ls) >SHA256SUMS
echo "=== build/packages"
ls -l
