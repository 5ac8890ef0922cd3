#!/usr/bin/env bash
# Builds the console window tests with ThreadSanitizer (in the engine's sanitizer build folder)
# and runs them offscreen: the window reads PC records while the workers write them.
#   scripts/sanitize-ui.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-engine-tsan}"
jobs="${JOBS:-2}"
cmake -S . -B "$build" -G Ninja -DGLX_SANITIZE=thread -DGLX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target glx_ui_window_test
supp="$PWD/console/ui/tests/tsan.supp"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp ${TSAN_OPTIONS:-}"
# Loaded up front for the reason given in sanitize-engine.sh (Firebird unloads its engine).
engine_plugin=/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/libEngine12.so
preload=()
[[ -f "$engine_plugin" ]] && preload=(env "LD_PRELOAD=$engine_plugin")
QT_QPA_PLATFORM=offscreen "${preload[@]}" "$build/console/ui/tests/glx_ui_window_test"
