#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a few seconds.
# Usage: scripts/fuzz-smoke.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-8}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipping the fuzz smoke run"
  exit 0
fi
build=build-fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLX_FUZZ=ON -DGLX_TESTS=OFF -DGLX_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target glx_fuzzers
shopt -s nullglob
failed=0
ran=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  [[ -x "$fuzzer" && -f "$fuzzer" ]] || continue
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/corpus/${name#fuzz_}" ]] && seeds=("fuzz/corpus/${name#fuzz_}")
  if "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=256 -print_final_stats=0 \
       "$corpus" "${seeds[@]}" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name ok ($seconds s)"
  else
    echo "fuzz: $name FAILED, see $build/$name.log"
    tail -n 30 "$build/$name.log"
    failed=1
  fi
  ran=$((ran + 1))
done
echo "fuzz: $ran targets run"
exit $failed
