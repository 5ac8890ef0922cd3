#!/usr/bin/env bash
# The Windows tests: cross-builds the client side with mingw-w64 and runs its tests under Wine.
#
#   scripts/windows-tests.sh BUILD_DIR
#
# 1. configures and builds BUILD_DIR with cmake/mingw-w64-x86_64.cmake (-DGLX_WERROR=ON when
#    CI=true);
# 2. creates a private Wine prefix in BUILD_DIR/wine (scripts/wine-prefix.sh);
# 3. checks that every program's imports exist in this Wine (scripts/check-wine-imports.sh);
# 4. runs the test executables through ctest (Wine is the build's test emulator);
# 5. runs scripts/wine-service-smoke.sh BUILD_DIR when present, with the prefix's environment
#    exported and its wineserver running;
# 6. runs scripts/wine-vsw-smoke.sh BUILD_DIR: the warning program GLXVSW.exe against a warning
#    peer, one instance per user, "/TERMINATE".
# The prefix's wineserver is always stopped at the end. Every Wine call is bounded by a timeout.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$1
jobs=${JOBS:-$(nproc)}

# CI builds a fresh clone in a new folder each time: with paths under the checkout hashed relative
# to it, and the build folder's own path left out, those builds share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

started=$SECONDS
phase() { echo "windows-tests: $* ($((SECONDS - started)) s)"; }

cmake_flags=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
if [[ ${CI:-} == true ]]; then
  cmake_flags+=(-DGLX_WERROR=ON)
fi
phase "configuring $build"
cmake -S . -B "$build" "${cmake_flags[@]}" >/dev/null
phase "building"
cmake --build "$build" -j "$jobs"
build=$(cd "$build" && pwd)

phase "creating the Wine prefix"
wine_dir="$build/wine"
teardown() { bash "$root/scripts/wine-prefix.sh" --teardown "$wine_dir" || true; }
trap teardown EXIT
trap 'exit 130' INT TERM
wine_env=$(bash scripts/wine-prefix.sh "$wine_dir")
eval "$wine_env"

phase "checking the programs' imports against Wine"
mapfile -t programs < <(find "$build" -name '*.exe' -not -path '*/CMakeFiles/*' \
                          -not -path "$wine_dir/*" -not -path '*/drive_c/*' | sort)
if ((${#programs[@]} == 0)); then
  echo "windows-tests: no programs built in $build" >&2
  exit 1
fi
bash scripts/check-wine-imports.sh "${programs[@]}"

phase "running the tests under Wine"
# Now and then Wine fails to start a test program at all (it ends at once with no output). Failed
# tests run once more on their own: a real failure fails again.
if ! timeout --kill-after=30 1800 \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" </dev/null; then
  echo "windows-tests: running the failed tests once more" >&2
  timeout --kill-after=30 600 \
    ctest --test-dir "$build" --output-on-failure --rerun-failed </dev/null
fi

if [[ -f scripts/wine-service-smoke.sh ]]; then
  phase "service smoke test"
  timeout --kill-after=30 600 bash scripts/wine-service-smoke.sh "$build" </dev/null
else
  phase "no scripts/wine-service-smoke.sh: service smoke test not run"
fi

phase "warning program smoke test"
timeout --kill-after=30 300 bash scripts/wine-vsw-smoke.sh "$build" </dev/null

phase "passed"
