#!/usr/bin/env bash
# The console's program entry as a user meets it, under a real X server (run through
# scripts/with-xvfb.sh): a store that cannot be opened, a console that is not configured (the
# wizard), and a second start while one console runs. Every process it starts is stopped by its PID.
#
# Usage: scripts/console-entry-test.sh BUILD_DIR
set -euo pipefail
build=$1
console_bin=$build/console/ui/Greenlatch
glxctl=$build/tools/glxctl/glxctl
work=$(mktemp -d)
# A runtime folder of its own: the lock and socket of this test's consoles.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null && kill -TERM "$pid" 2>/dev/null || true
    # A console still inside its first-start wizard does not end on SIGTERM: ended after 5 s.
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits for a window whose title matches, then presses a key in it (Enter: the message box's OK).
answer_window() {
  local title=$1 key=${2:-Return} wid=""
  for _ in $(seq 1 300); do
    wid=$(xdotool search --name "$title" 2>/dev/null | head -n 1) && [[ -n $wid ]] && break
    sleep 0.1
  done
  [[ -n $wid ]] || return 1
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key "$key" 2>/dev/null
}
# Waits (bounded) for a PID to end; its exit code goes to $code.
wait_exit() {
  local pid=$1
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "process $pid did not end"
  code=0
  wait "$pid" || code=$?
}

# 1. A store that cannot be opened: the error with its reason, then exit code 1.
"$console_bin" --store "$work/missing/GLX.fdb" --data "$work/data1" --no-splash &
pid=$!; pids+=("$pid")
answer_window "^Error$" || fail "no error box for a missing store"
wait_exit "$pid"
[[ $code == 1 ]] || fail "a missing store ended with $code, not 1"
# The data folder was made for its owner only.
mode=$(stat -c %a "$work/data1")
[[ $mode == 700 ]] || fail "the data folder has mode $mode, not 700"
echo "ok: a store that cannot be opened is reported (exit 1); the data folder is private"

# 2. An unconfigured console opens the configuration wizard; closing it (and confirming) leaves
# the console unconfigured: it says so and ends with exit code 2, and nothing was saved.
"$glxctl" store create "$work/GLX.fdb" >/dev/null
"$glxctl" store upgrade "$work/GLX.fdb" >/dev/null
"$console_bin" --store "$work/GLX.fdb" --data "$work/data2" --no-splash &
pid=$!; pids+=("$pid")
answer_window "^Greenlatch Configuration Wizard$" Escape ||
  fail "no configuration wizard for an unconfigured console"
# A key sent the moment the wizard is mapped can come before it takes input: sent again (at most
# 10 times, a second apart) until the question shows.
for _ in $(seq 1 10); do
  sleep 1
  [[ -n $(xdotool search --name "^Confirm$" 2>/dev/null | head -n 1) ]] && break
  answer_window "^Greenlatch Configuration Wizard$" Escape || true
done
answer_window "^Confirm$" alt+y || fail "closing the wizard did not ask"
answer_window "^Warning$" || fail "no warning for an unconfigured console"
wait_exit "$pid"
[[ $code == 2 ]] || fail "an unconfigured console ended with $code, not 2"
[[ ! -e $work/data2/Config.ini ]] || fail "a cancelled wizard wrote Config.ini"
echo "ok: an unconfigured console runs the wizard; cancelled, it says so (exit 2)"

# 3. One console per session: a second start hands over to the first and ends with 0.
"$glxctl" config --store "$work/GLX.fdb" --data "$work/data2" >/dev/null
"$console_bin" --store "$work/GLX.fdb" --data "$work/data2" --no-splash &
first=$!; pids+=("$first")
wid=""
for _ in $(seq 1 150); do
  wid=$(xdotool search --name "^Greenlatch v7 Console$" 2>/dev/null | head -n 1) && [[ -n $wid ]] && break
  sleep 0.1
done
[[ -n $wid ]] || fail "the first console did not show its window"
# An empty store asks for the first PCs: leave that dialog.
answer_window "^Find PCs$" Escape || fail "an empty store did not ask for the first PCs"
"$console_bin" --store "$work/GLX.fdb" --data "$work/data2" --no-splash &
second=$!; pids+=("$second")
wait_exit "$second"
[[ $code == 0 ]] || fail "the second console ended with $code, not 0"
kill -0 "$first" 2>/dev/null || fail "the first console ended too"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key ctrl+q
wait_exit "$first"
[[ $code == 0 ]] || fail "closing the console gave exit code $code"
echo "ok: a second console hands over to the first (exit 0); closing gives exit 0"

# 4. SIGTERM and SIGINT end the console as closing it does: the windows close, the layout and
# the PCs are saved, the store is closed, and the exit code is 0 (the store library's own signal
# handling must not leave a window behind on a store that was shut under it).
for signal in TERM INT; do
  rm -f "$work/data2/Screens.ini"
  "$console_bin" --store "$work/GLX.fdb" --data "$work/data2" --no-splash &
  pid=$!; pids+=("$pid")
  wid=""
  for _ in $(seq 1 150); do
    wid=$(xdotool search --name "^Greenlatch v7 Console$" 2>/dev/null | head -n 1) && [[ -n $wid ]] && break
    sleep 0.1
  done
  [[ -n $wid ]] || fail "the console did not show its window"
  # The dialog asking for the first PCs is open too: the signal closes it as well.
  for _ in $(seq 1 150); do
    xdotool search --name "^Find PCs$" >/dev/null 2>&1 && break
    sleep 0.1
  done
  kill -"$signal" "$pid"
  wait_exit "$pid"
  [[ $code == 0 ]] || fail "SIG$signal gave exit code $code"
  grep -q '^\[Main\]' "$work/data2/Screens.ini" 2>/dev/null ||
    fail "SIG$signal ended the console without its close (no window layout saved)"
done
"$glxctl" pc list --store "$work/GLX.fdb" --data "$work/data2" >/dev/null ||
  fail "the store cannot be used after the console was stopped by a signal"
echo "ok: SIGTERM and SIGINT close the console as a close does (exit 0, layout saved)"
