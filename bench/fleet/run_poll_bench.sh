#!/bin/sh
# Poll benchmark: for each size, starts glx-fleet with that many PCs (client installed and running
# on all) and times two full polls of it by two sides: the baseline (glx_poll_bench --no-store:
# the engine's conversations with every PC, identification through the simulated administration
# and the client protocol, held by as many threads as the engine has workers, without the store)
# and the console engine with its 30 workers on an embedded store, every PC Ready as after
# "pc install". Then the same again with a fleet whose clients hold a site key, both sides talking
# through the authenticated channel ("-auth"), in the same run. Reports PCs per second of each,
# the engine's as a ratio to the baseline's, the authenticated runs as a ratio to the open ones,
# whether a full poll fits in the two-minute poll period, and the peak memory (VmHWM) and threads
# of the console side and of the fleet. cpu_ms/PC is the console side's own CPU time per PC, which
# says what a poll costs even when other work shares the machine.
#   bench/fleet/run_poll_bench.sh [BUILD_DIR] [SIZES...]     (default: build 1000 10000)
# Only loopback addresses are used (127.61.0.2 upward; the fleet's administration endpoint on
# 127.61.0.1); every process started is stopped by its PID. Takes minutes for 10,000 PCs.
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
sizes=${*:-1000 10000}
fleet="$build/tools/glx-fleet/glx-fleet"
bench="$build/bench/fleet/glx_poll_bench"
first=127.61.0.2
port=16961
admin_port=16446
period=120
for program in "$fleet" "$bench"; do
    [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 2; }
done
work=$(mktemp -d /tmp/glx_poll_bench.XXXXXX)
pid=""
sampler=""
stop_pid() { # stop_pid PID: SIGTERM, then SIGKILL after 30 s
    if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
        kill -TERM "$1"
        i=0
        while kill -0 "$1" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
        kill -0 "$1" 2>/dev/null && kill -KILL "$1"
        wait "$1" 2>/dev/null || true
    fi
}
cleanup() {
    stop_pid "$sampler"
    stop_pid "$pid"
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# sample_threads PID FILE: keeps the highest thread count of PID in FILE until PID ends.
sample_threads() {
    peak=0
    while [ -r "/proc/$1/status" ]; do
        t=$(awk '/^Threads/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0)
        [ "${t:-0}" -gt "$peak" ] && peak=$t && echo "$peak" >"$2"
        sleep 0.2
    done
}

# run_side NAME ARGS...: one glx_poll_bench run; its output is kept in $work/NAME.out.
run_side() {
    name=$1
    shift
    "$bench" --fleet-root "$work/fleet" --first "$first" --count "$n" --port "$port" \
        --work "$work/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
        { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
}

field() { awk -v p="$2" -v f="$3" '$1 == "poll" && $2 == p {print $f}' "$1"; }

# The site key of the authenticated runs: the fleet's clients hold it, the console sides are given
# it; owner-only, as the programs require.
key="$work/site.key"
(umask 077 && od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$key" && echo >>"$key")

# start_fleet [ARGS...]: starts glx-fleet with n PCs and waits until it is ready.
start_fleet() {
    rm -rf "$work/fleet"
    "$fleet" --root "$work/fleet" --count "$n" --first "$first" --port "$port" \
        --admin-port "$admin_port" "$@" >"$work/fleet.log" 2>&1 &
    pid=$!
    i=0
    while ! grep -q ready "$work/fleet.log" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt 60000 ] && { echo "fleet not ready" >&2; cat "$work/fleet.log" >&2; exit 1; }
        kill -0 "$pid" 2>/dev/null || { echo "fleet ended" >&2; cat "$work/fleet.log" >&2; exit 1; }
        sleep 0.01
    done
    echo 0 >"$work/fleet.threads"
    sample_threads "$pid" "$work/fleet.threads" &
    sampler=$!
}

# stop_fleet NAME: notes the fleet's peak memory and threads in $work/NAME.fleet, then stops it.
stop_fleet() {
    f_hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
    stop_pid "$sampler"
    sampler=""
    echo "$f_hwm $(cat "$work/fleet.threads")" >"$work/$1.fleet"
    stop_pid "$pid"
    pid=""
}

printf '%-7s %-12s %5s %9s %9s %8s %10s %12s %9s\n' PCs side poll seconds PCs/s ok cpu_ms/PC \
    peak_MiB threads
for n in $sizes; do
    # The open protocol, then the same fleet with the site key and the same two sides through
    # the authenticated channel.
    start_fleet
    run_side baseline --no-store
    run_side store
    stop_fleet open
    start_fleet --site-key-file "$key"
    run_side baseline-auth --no-store --site-key-file "$key"
    run_side store-auth --site-key-file "$key"
    stop_fleet auth

    for side in baseline store baseline-auth store-auth; do
        out="$work/$side.out"
        hwm=$(awk '$1 == "peak" {print $2}' "$out")
        threads=$(awk '$1 == "peak" {print $4}' "$out")
        for poll in 1 2; do
            printf '%-7s %-12s %5s %9.2f %9.1f %8s %10.2f %12.1f %9s\n' "$n" "$side" "$poll" \
                "$(field "$out" $poll 4)" "$(field "$out" $poll 5)" "$(field "$out" $poll 6)" \
                "$(field "$out" $poll 7)" "$(echo "$hwm/1024" | bc -l)" "$threads"
        done
    done
    for mode in open auth; do
        read -r f_hwm f_threads <"$work/$mode.fleet"
        printf '%-7s %-12s %5s %9s %9s %8s %10s %12.1f %9s\n' "$n" "fleet-$mode" - - - - - \
            "$(echo "$f_hwm/1024" | bc -l)" "$f_threads"
    done
    for poll in 1 2; do
        b=$(field "$work/baseline.out" $poll 5)
        s=$(field "$work/store.out" $poll 5)
        t=$(field "$work/store.out" $poll 4)
        ba=$(field "$work/baseline-auth.out" $poll 5)
        sa=$(field "$work/store-auth.out" $poll 5)
        ta=$(field "$work/store-auth.out" $poll 4)
        fits=no
        [ "$(echo "$t < $period" | bc -l)" = 1 ] && fits=yes
        fits_auth=no
        [ "$(echo "$ta < $period" | bc -l)" = 1 ] && fits_auth=yes
        printf '%-7s poll %s: store/baseline %.2fx PCs/s; full poll %.1f s, fits in %s s: %s\n' \
            "$n" "$poll" "$(echo "$s/$b" | bc -l)" "$t" "$period" "$fits"
        printf '%-7s poll %s: authenticated/open %.2fx (baseline), %.2fx (store); full poll %.1f s, fits: %s\n' \
            "$n" "$poll" "$(echo "$ba/$b" | bc -l)" "$(echo "$sa/$s" | bc -l)" "$ta" "$fits_auth"
    done
    grep '^setup' "$work/store.out" | sed "s/^/$n   /"
    rm -rf "$work/fleet" "$work/baseline" "$work/store" "$work/baseline-auth" "$work/store-auth"
done
