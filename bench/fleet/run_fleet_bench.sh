#!/bin/sh
# Fleet benchmark: for each size, starts the bare-listener baseline and then glx-fleet on the same
# loopback addresses, and reports time to ready, resident memory and threads of each, the fleet's
# figures as ratios to the baseline's, and the fleet's stop time.
#   bench/fleet/run_fleet_bench.sh [BUILD_DIR] [SIZES...]     (default: build-fleet 1000 10000)
# Only loopback addresses are used (127.60.0.2 upward); every process started is stopped by its PID.
set -eu
build=${1:-build-fleet}
[ $# -gt 0 ] && shift
sizes=${*:-1000 10000}
fleet="$build/tools/glx-fleet/glx-fleet"
baseline="$build/bench/fleet/glx_fleet_baseline"
first=127.60.0.2
port=16960
admin_port=16445
work=$(mktemp -d /tmp/glx_fleet_bench.XXXXXX)
pid=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

now() { date +%s.%N; }

# wait_ready LOG WORD: waits (at most 600 s) until LOG holds WORD.
wait_ready() {
    i=0
    while ! grep -q "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt 60000 ] && { echo "not ready: $1" >&2; cat "$1" >&2; exit 1; }
        kill -0 "$pid" 2>/dev/null || { echo "ended early: $1" >&2; cat "$1" >&2; exit 1; }
        sleep 0.01
    done
}

# measure NAME COMMAND...: runs it in the background, waits for "ready", prints
# "seconds rss_kib threads stop_seconds".
measure() {
    log="$work/$1.log"
    start=$(now)
    shift
    "$@" >"$log" 2>&1 &
    pid=$!
    wait_ready "$log" ready
    ready=$(now)
    sleep 1 # let the first timers and pool threads settle
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
    stop=$(now)
    kill -TERM "$pid"
    wait "$pid" || true
    stopped=$(now)
    pid=""
    echo "$(echo "$ready - $start" | bc -l) $rss $threads $(echo "$stopped - $stop" | bc -l)"
}

printf '%-7s %-9s %9s %10s %8s %8s\n' PCs what start_s rss_MiB threads stop_s
for n in $sizes; do
    set -- $(measure "baseline$n" "$baseline" --count "$n" --first "$first" --port "$port")
    b_time=$1 b_rss=$2 b_threads=$3 b_stop=$4
    rm -rf "$work/fleet$n"
    set -- $(measure "fleet$n" "$fleet" --root "$work/fleet$n" --count "$n" --first "$first" \
        --port "$port" --admin-port "$admin_port" --accelerate 60)
    f_time=$1 f_rss=$2 f_threads=$3 f_stop=$4
    printf '%-7s %-9s %9.2f %10.1f %8d %8.2f\n' "$n" baseline "$b_time" "$(echo "$b_rss/1024" | bc -l)" "$b_threads" "$b_stop"
    printf '%-7s %-9s %9.2f %10.1f %8d %8.2f\n' "$n" fleet "$f_time" "$(echo "$f_rss/1024" | bc -l)" "$f_threads" "$f_stop"
    printf '%-7s %-9s %9.1fx %9.1fx %7.1fx   per PC: %.1f KiB more, %.2f ms more to start\n' "$n" ratio \
        "$(echo "$f_time/$b_time" | bc -l)" "$(echo "$f_rss/$b_rss" | bc -l)" \
        "$(echo "$f_threads/$b_threads" | bc -l)" "$(echo "($f_rss-$b_rss)/$n" | bc -l)" \
        "$(echo "($f_time-$b_time)*1000/$n" | bc -l)"
    rm -rf "$work/fleet$n"
done
