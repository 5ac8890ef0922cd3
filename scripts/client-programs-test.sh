#!/usr/bin/env bash
# Checks that the Windows client programs land where the console looks for them by default: the
# cross build's GLXCli.exe and GLXVSW.exe put into a private common application data folder by
# scripts/install-client-programs.sh, then glxctl, started without --program or --data, reads the
# delivered version from that GLXCli.exe. Skipped (exit 77) without the mingw-w64 compiler.
#   scripts/client-programs-test.sh BUILD_DIR WIN_BUILD_DIR PROJECT_VERSION
set -euo pipefail
build=${1:?usage: client-programs-test.sh BUILD_DIR WIN_BUILD_DIR PROJECT_VERSION}
win=${2:?}
version=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "SKIPPED: no mingw-w64 compiler (g++-mingw-w64-x86-64), so no Windows client to install"
  exit 77
fi
if [ ! -f "$win/build.ninja" ]; then
  cmake -S "$here/.." -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$win" --target GLXCli GLXVSW >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GLX_COMMON_APPDATA=$work/common
"$here/install-client-programs.sh" "$win" >/dev/null
folder=$GLX_COMMON_APPDATA/Ombrix/Greenlatch
for name in GLXCli.exe GLXVSW.exe; do
  cmp "$win/$( [ $name = GLXCli.exe ] && echo client/service || echo tools/glxvsw/win32)/$name" \
    "$folder/$name" || { echo "FAIL: $folder/$name is not the built $name"; exit 1; }
done
# A second run replaces the programs in place and leaves no temporary files behind.
"$here/install-client-programs.sh" "$win" >/dev/null
leftovers=$(find "$folder" -name '.*.new' | wc -l)
[ "$leftovers" -eq 0 ] || { echo "FAIL: temporary copies left in $folder"; exit 1; }

glxctl=$build/tools/glxctl/glxctl
"$glxctl" store create "$work/GLX.fdb" >/dev/null
mkdir "$work/fleet"
out=$("$glxctl" pc identify --store "$work/GLX.fdb" --fleet-root "$work/fleet" 127.0.0.1 || true)
delivered=$(printf '%s\n' "$out" | sed -n 's/^ *Delivered: *//p')
if [ "$delivered" != "$version" ]; then
  echo "FAIL: glxctl without --program delivers '$delivered', expected $version from $folder"
  printf '%s\n' "$out"
  exit 1
fi
echo "PASS: $folder holds GLXCli.exe and GLXVSW.exe; glxctl delivers $delivered"
