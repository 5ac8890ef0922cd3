#!/bin/sh
# Fleet benchmark: for each size, starts the bare-listener baseline, then glx-fleet on the same
# loopback addresses in a fresh folder, then the same fleet without clients (--installed none),
# and reports time to ready, resident and peak memory (VmRSS, VmHWM) and threads of each, the
# fleet's figures as ratios to the baseline's, and the fleet's stop time. The clients' own state
# is the fleet's peak less the peak of the fleet without clients; the memory goal compares the rest
# with the baseline.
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
# "seconds rss_kib hwm_kib threads stop_seconds".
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
    hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
    threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
    stop=$(now)
    kill -TERM "$pid"
    wait "$pid" || true
    stopped=$(now)
    pid=""
    echo "$(echo "$ready - $start" | bc -l) $rss $hwm $threads $(echo "$stopped - $stop" | bc -l)"
}

row() { # NAME SIZE seconds rss hwm threads stop
    printf '%-7s %-10s %8.2f %9.1f %9.1f %8d %8.2f\n' "$2" "$1" "$3" "$(echo "$4/1024" | bc -l)" \
        "$(echo "$5/1024" | bc -l)" "$6" "$7"
}
printf '%-7s %-10s %8s %9s %9s %8s %8s\n' PCs what start_s rss_MiB peak_MiB threads stop_s
for n in $sizes; do
    set -- $(measure "baseline$n" "$baseline" --count "$n" --first "$first" --port "$port")
    b_time=$1 b_rss=$2 b_hwm=$3 b_threads=$4 b_stop=$5
    rm -rf "$work/fleet$n"
    set -- $(measure "fleet$n" "$fleet" --root "$work/fleet$n" --count "$n" --first "$first" \
        --port "$port" --admin-port "$admin_port" --accelerate 60)
    f_time=$1 f_rss=$2 f_hwm=$3 f_threads=$4 f_stop=$5
    # A folder of its own: the fleet's is removed after the sizes' rows, not while this one starts.
    set -- $(measure "bare$n" "$fleet" --root "$work/bare$n" --count "$n" --first "$first" \
        --port "$port" --admin-port "$admin_port" --accelerate 60 --installed none)
    e_time=$1 e_rss=$2 e_hwm=$3 e_threads=$4 e_stop=$5
    row baseline "$n" "$b_time" "$b_rss" "$b_hwm" "$b_threads" "$b_stop"
    row fleet "$n" "$f_time" "$f_rss" "$f_hwm" "$f_threads" "$f_stop"
    row no-clients "$n" "$e_time" "$e_rss" "$e_hwm" "$e_threads" "$e_stop"
    printf '%-7s %-10s %7.1fx %8.1fx %8.1fx %7.1fx   per PC: %.1f KiB more, %.2f ms more to start\n' \
        "$n" ratio "$(echo "$f_time/$b_time" | bc -l)" "$(echo "$f_rss/$b_rss" | bc -l)" \
        "$(echo "$f_hwm/$b_hwm" | bc -l)" "$(echo "$f_threads/$b_threads" | bc -l)" \
        "$(echo "($f_rss-$b_rss)/$n" | bc -l)" "$(echo "($f_time-$b_time)*1000/$n" | bc -l)"
    # The clients' own state: what the fleet's peak holds beyond the same fleet without clients.
    clients=$((f_hwm - e_hwm))
    printf '%-7s %-10s peak %.1f MiB = clients %.1f MiB + the rest %.1f MiB (%.2fx the baseline peak)\n' \
        "$n" memory "$(echo "$f_hwm/1024" | bc -l)" "$(echo "$clients/1024" | bc -l)" \
        "$(echo "$e_hwm/1024" | bc -l)" "$(echo "$e_hwm/$b_hwm" | bc -l)"
    rm -rf "$work/fleet$n" "$work/bare$n"
done
