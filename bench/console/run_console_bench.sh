#!/bin/sh
# The console window's benchmarks: a store of PCS PCs in 20 groups shown and listed against the
# same rows loaded without the window, then the UI thread's stalls during a poll of FLEET simulated
# PCs (glx-fleet on 127.62.0.2 upward, administration endpoint 127.62.0.1, all on loopback).
#   bench/console/run_console_bench.sh [BUILD_DIR] [PCS] [FLEET]     (default: build 10000 1000)
# SKIP_LOAD=1 runs the stall part alone; STALL_ARGS=--one-pass polls as the engine did before;
# PERF="perf record -g --" profiles it. Every process
# started is stopped by its PID.
set -eu
build=${1:-build}
pcs=${2:-10000}
n=${3:-1000}
fleet="$build/tools/glx-fleet/glx-fleet"
bench="$build/bench/console/glx_console_bench"
first=127.62.0.2
port=16962
admin_port=16447
for program in "$fleet" "$bench"; do
    [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 2; }
done
work=$(mktemp -d /tmp/glx_console_bench.XXXXXX)
pid=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid"
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
export QT_QPA_PLATFORM=offscreen

echo "== window shown and largest group listed, against the plain load ($pcs PCs, 20 groups)"
mkdir -p "$work/load"
[ "${SKIP_LOAD:-0}" = 1 ] || "$bench" load --pcs "$pcs" --groups 20 --runs 3 --work "$work/load"

echo "== UI thread stalls during a poll of $n simulated PCs"
"$fleet" --root "$work/fleet" --count "$n" --first "$first" --port "$port" \
    --admin-port "$admin_port" >"$work/fleet.log" 2>&1 &
pid=$!
i=0
while ! grep -q ready "$work/fleet.log" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 60000 ] && { echo "fleet not ready" >&2; cat "$work/fleet.log" >&2; exit 1; }
    kill -0 "$pid" 2>/dev/null || { echo "fleet ended" >&2; cat "$work/fleet.log" >&2; exit 1; }
    sleep 0.01
done
mkdir -p "$work/stall"
${PERF:-} "$bench" stall --fleet-root "$work/fleet" --first "$first" --count "$n" --port "$port" \
    --work "$work/stall" ${STALL_ARGS:-}
