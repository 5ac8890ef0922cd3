#!/usr/bin/env bash
# Takes the README's picture of the configuration wizard as a fresh console shows it at its first
# start (an empty store, no Config.ini): the "Find my PCs" page with an address range typed in.
# Runs under a private Xvfb (scripts/with-xvfb.sh) with xdotool and ImageMagick's import; closes
# the wizard without saving and stops the console by its PID.
#
# Usage: scripts/screenshot-wizard.sh [BUILD_DIR]   (the picture goes to docs/; SHOTS_DIR overrides)
set -euo pipefail
source "$(dirname "$0")/screenshot-setup.sh"

glxctl=$build/tools/glxctl/glxctl
console_bin=$build/console/ui/Greenlatch
work=$build/screenshots-wizard
rm -rf "$work"
mkdir -p "$work/data" "$work/program" "$shots"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
"$glxctl" store create "$work/GLX.fdb" >/dev/null
"$glxctl" store upgrade "$work/GLX.fdb" >/dev/null

pid=""
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

"$console_bin" --store "$work/GLX.fdb" --data "$work/data" --program "$work/program" --no-splash \
  >"$work/console.log" 2>&1 &
pid=$!
wid=""
for _ in $(seq 1 200); do
  wid=$(xdotool search --name "^Greenlatch Configuration Wizard$" 2>/dev/null | head -n 1) &&
    [[ -n $wid ]] && break
  sleep 0.1
done
[[ -n $wid ]] || { echo "screenshots: the wizard did not appear" >&2; cat "$work/console.log" >&2; exit 1; }
# The connectivity check shows for a second; then Next leads to the network page.
sleep 2
xdotool windowfocus --sync "$wid"
xdotool key alt+n
sleep 0.5
# An address range typed into "From" and "To" (typing chooses the range); the editors' places in
# the window are fixed by its layout.
type_into() {
  xdotool mousemove --window "$wid" "$1" "$2" click --repeat 3 1
  xdotool type --delay 20 "$3"
}
type_into 290 241 "192.0.2.1"
type_into 450 241 "192.0.2.254"
sleep 0.5
import -window "$wid" "$shots/console-wizard.png"
echo "screenshots: $shots/console-wizard.png"
xdotool key Escape
sleep 0.5
xdotool key alt+y
sleep 0.5
xdotool key Return
