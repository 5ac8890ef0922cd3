#!/usr/bin/env bash
# Builds the console engine's tests with ThreadSanitizer in their own build folder and runs them:
# the workers, the job list and the notifier are checked for data races and for use of freed PCs.
#   scripts/sanitize-engine.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-engine-tsan}"
jobs="${JOBS:-2}"
cmake -S . -B "$build" -G Ninja -DGLX_SANITIZE=thread -DGLX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target glx_engine_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/console/engine/tests/tsan.supp ${TSAN_OPTIONS:-}"
# The embedded Firebird engine is a plugin that Firebird unloads at exit; ThreadSanitizer ends the
# run when a library named in a called_from_lib suppression is unloaded. Loaded up front, it stays.
engine_plugin=/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/libEngine12.so
preload=()
[[ -f "$engine_plugin" ]] && preload=(env "LD_PRELOAD=$engine_plugin")
# Two tests start programs through QProcess: the Wake-on-LAN link test runs itself again in a
# network namespace, and the systemd runner test runs a stand-in systemctl. A fork of a process
# with many threads leaves ThreadSanitizer reporting races on later tests' mutex-guarded queues, or
# ending the run ("starting new threads after multi-threaded fork"). They check packets on a link
# and the arguments a program receives, not threads, and run in the ordinary test run.
"${preload[@]}" "$build/console/engine/tests/glx_engine_tests" --gtest_brief=1 \
  --gtest_filter='-WakeOnLanLink.*:SystemdServices.QProcessRunnerPassesArgumentsWithoutAShell'
