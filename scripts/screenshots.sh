#!/usr/bin/env bash
# Takes the README's pictures of the console: the main window in network mode with a simulated
# fleet (groups, schemes per weekday, PCs in every state), one PC's power action history, the
# scheme editor with one scheme open, the Find PCs window and the Scanning window.
# Runs under a private Xvfb (scripts/with-xvfb.sh) with xdotool and ImageMagick's import.
#
# Usage: scripts/screenshots.sh [BUILD_DIR]   (pictures go to docs/; SHOTS_DIR overrides)
set -euo pipefail
source "$(dirname "$0")/screenshot-setup.sh"

glxctl=$build/tools/glxctl/glxctl
fleet_bin=$build/tools/glx-fleet/glx-fleet
console_bin=$build/console/ui/Greenlatch
work=$build/screenshots-work
rm -rf "$work"
mkdir -p "$work/fleet" "$work/data" "$work/console" "$shots"
store=$work/GLX.fdb
S=(--store "$store" --data "$work/data" --program "$work/console")
count=16
first=127.0.0.2
last=127.0.0.17
factor=120

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
}
trap cleanup EXIT

"$glxctl" store create "$store" >/dev/null
"$glxctl" store upgrade "$store" >/dev/null
"$glxctl" config "${S[@]}" --set-comms-port 6960 --networked on >/dev/null
printf '[Tips]\r\nShowAtStartup=0\r\n' >>"$work/data/Config.ini"
"$glxctl" pc add "${S[@]}" --range "$first-$last" >/dev/null

# The schemes are made before the fleet starts: its clock starts at 18:00 and runs $factor times
# faster, the idle PCs stand by at 18:40 and wake at 19:10, and the second poll collects what they
# did.
"$glxctl" scheme create "${S[@]}" "Office hours" --description "Standby after work" \
  --task "wake@07:30" --task "standby@18:40/5" --task "shutdown@22:00/30" >/dev/null
"$glxctl" scheme create "${S[@]}" "Weekend off" --description "Shut down at lunchtime" \
  --task "shutdown@13:00/10" >/dev/null
pcs=()
apply=()
for i in $(seq 2 17); do pcs+=(--pc 127.0.0.$i); apply+=(--apply-now 127.0.0.$i); done
"$glxctl" scheme assign "${S[@]}" "Office hours" --days all "${pcs[@]}" >/dev/null

t0=$(date +%s.%N)
"$fleet_bin" --root "$work/fleet" --count $count --first $first --installed all \
  --accelerate $factor --start-time 18:00 --wake-at 19:10 --unreachable 16 --old-client 15 \
  >"$work/fleet.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do grep -q ready "$work/fleet.log" && break; sleep 0.1; done
grep -q ready "$work/fleet.log" || { cat "$work/fleet.log" >&2; exit 1; }
fleet_minutes() {
  awk -v t0="$t0" -v now="$(date +%s.%N)" -v f=$factor 'BEGIN {
    printf "%d", 18 * 60 + (now - t0) * f / 60 }'
}
hhmm() { printf '%02d:%02d' $(( $1 / 60 )) $(( $1 % 60 )); }
"$glxctl" poll "${S[@]}" "${apply[@]}" >/dev/null
echo "screenshots: schemes sent at $(hhmm "$(fleet_minutes)") on the fleet's clock (standby at 18:40)"
while (( $(fleet_minutes) < 19 * 60 + 20 )); do sleep 1; done
"$glxctl" poll "${S[@]}" "${apply[@]}" >/dev/null

"$glxctl" group add "${S[@]}" "Lab" >/dev/null
"$glxctl" group add "${S[@]}" "Front Office" >/dev/null
"$glxctl" group move "${S[@]}" "Lab" --pc 127.0.0.10 --pc 127.0.0.11 --pc 127.0.0.12 >/dev/null
"$glxctl" group move "${S[@]}" "Front Office" --pc 127.0.0.13 --pc 127.0.0.14 >/dev/null
# Weekends of their own for a few PCs: their rows get one child row per weekday; the change
# waits for the next poll.
"$glxctl" scheme assign "${S[@]}" "Weekend off" --days 6,7 --pc 127.0.0.3 --pc 127.0.0.5 \
  >/dev/null
"$glxctl" scheme assign "${S[@]}" none --pc 127.0.0.9 >/dev/null

# The window's place: Screens.ini [Main].
printf '[Main]\r\nWidth=1270\r\nHeight=640\r\nLeft=0\r\nTop=0\r\nSectionState=0\r\n' \
  >"$work/data/Screens.ini"
printf '[Session History]\r\nWidth=640\r\nHeight=420\r\nLeft=60\r\nTop=60\r\nSectionState=0\r\n' \
  >>"$work/data/Screens.ini"

"$console_bin" "${S[@]}" --fleet-root "$work/fleet" --wake-target 127.0.0.1 --no-splash \
  >"$work/console.log" 2>&1 &
pids+=($!)
wid=""
for _ in $(seq 1 200); do
  wid=$(xdotool search --name "^Greenlatch v7 Console$" 2>/dev/null | head -n 1) && [[ -n $wid ]] && break
  sleep 0.1
done
[[ -n $wid ]] || { echo "screenshots: the window did not appear" >&2; cat "$work/console.log" >&2; exit 1; }
# Let the start-up poll reach the PCs whose weekend changed (and give up on the silent one).
sleep 12
# Expand a PC whose weekdays differ, so its weekday rows show. Without a window manager the
# keyboard goes to the window that was given the focus.
xdotool windowfocus --sync "$wid"
xdotool key alt+c
xdotool type "127.0.0.3"
xdotool key Return
sleep 0.5
xdotool key Right
sleep 0.5
import -window "$wid" "$shots/console-main.png"
echo "screenshots: $shots/console-main.png"

# The power action history of an ungrouped PC that stood by (Alt+Enter opens the properties of the
# selected PC).
history_pc=$("$glxctl" report --store "$store" --data "$work/data" --type savings |
  awk '$1 ~ /^127\.0\.0\.([2-9]|1[5-7])$/ { print $1; exit }')
history_pc=${history_pc:-127.0.0.4}
xdotool key alt+c
xdotool type "$history_pc"
xdotool key Return
sleep 0.5
xdotool key alt+Return
hid=""
for _ in $(seq 1 100); do
  hid=$(xdotool search --name "^Properties for PC $history_pc$" 2>/dev/null | head -n 1) && [[ -n $hid ]] && break
  sleep 0.1
done
[[ -n $hid ]] || { echo "screenshots: the history window did not appear" >&2; exit 1; }
xdotool windowfocus --sync "$hid"
sleep 1
xdotool key ctrl+Tab
sleep 1
import -window "$hid" "$shots/console-history.png"
echo "screenshots: $shots/console-history.png"
xdotool key Escape
sleep 0.3

# The scheme editor (Ctrl+E) with the first scheme open in "Edit Power Settings" (Alt+E).
xdotool windowfocus --sync "$wid"
xdotool key ctrl+e
find_window() {
  local id=""
  for _ in $(seq 1 100); do
    id=$(xdotool search --name "^$1$" 2>/dev/null | head -n 1) && [[ -n $id ]] && break
    sleep 0.1
  done
  [[ -n $id ]] || { echo "screenshots: the window \"$1\" did not appear" >&2; exit 1; }
  echo "$id"
}
eid=$(find_window "Edit Power Schemes")
xdotool windowfocus --sync "$eid"
sleep 0.5
xdotool key Home Down Up
xdotool key alt+e
sid=$(find_window "Edit Power Settings")
xdotool windowfocus --sync "$sid"
sleep 1
import -window "$sid" "$shots/console-schemes.png"
echo "screenshots: $shots/console-schemes.png"
# Cancel both windows (each asks first; Y answers).
xdotool key Escape
sleep 0.5
xdotool key y
sleep 0.5
xdotool windowfocus --sync "$eid"
xdotool key Escape
sleep 0.5
xdotool key y
sleep 0.5
# The Find PCs window (Ctrl+F).
xdotool windowfocus --sync "$wid"
xdotool key ctrl+f
fid=$(find_window "Find PCs")
xdotool windowfocus --sync "$fid"
sleep 0.5
import -window "$fid" "$shots/console-find-pcs.png"
echo "screenshots: $shots/console-find-pcs.png"
# The Scanning window: a directory scan of a loopback server that accepts the connection and never
# answers, so the window stays up until it is cancelled.
python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(120)' >"$work/silent-ldap.port" &
pids+=($!)
for _ in $(seq 1 50); do [[ -s $work/silent-ldap.port ]] && break; sleep 0.1; done
xdotool key alt+r ctrl+a
xdotool type --delay 5 "LDAP://127.0.0.1:$(cat "$work/silent-ldap.port")/DC=example,DC=test"
xdotool key Return
scid=$(find_window "Scanning")
xdotool windowfocus --sync "$scid"
sleep 1.5
import -window "$scid" "$shots/console-scanning.png"
echo "screenshots: $shots/console-scanning.png"
xdotool key Escape
sleep 1
# "No new PCs were found" after the cancel.
xdotool key Return
sleep 0.3
xdotool windowfocus --sync "$wid"
xdotool key ctrl+q

# The configuration wizard of a fresh console.
bash "$checkout/scripts/screenshot-wizard.sh" "$build"
