#!/usr/bin/env bash
# The main job: a simulated fleet of about 25 PCs managed from the headless console on the
# embedded store. The fleet starts without the client; the console adds the PCs by address range,
# installs the client on each through its admin share and service manager, gives them a weekday
# scheme with an evening standby task and polls; on the fleet's accelerated clock the evening and
# the night pass in seconds (the idle PCs stand by at the task time and wake at 07:00); a second
# poll collects the power events and the report prints the hours, cost and CO2 saved.
#
# Usage: scripts/demo.sh [BUILD_DIR]   (make demo passes its build folder)
# Everything it writes goes to demo-output/ in the checkout (DEMO_OUTPUT overrides); it stops
# every process it started, by PID, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
build=${1:-build}
[[ $build = /* ]] || build=$checkout/$build
out=${DEMO_OUTPUT:-$checkout/demo-output}
count=${DEMO_PCS:-25}
factor=2400            # one real second is 40 minutes on the fleet's clock
clock_start="15:00"    # the fleet's clock starts today at this time
wake_at="07:00"        # sleeping PCs wake at this time of day
first=127.0.0.2

glxctl=$build/tools/glxctl/glxctl
fleet_bin=$build/tools/glx-fleet/glx-fleet
client_bin=$build/client/service/GLXCli
for program in "$glxctl" "$fleet_bin" "$client_bin"; do
  if [[ ! -x $program ]]; then
    echo "demo: $program is missing; build first (make demo builds it)" >&2
    exit 1
  fi
done

fleet_pid=""
stop_fleet() {
  if [[ -n $fleet_pid ]] && kill -0 "$fleet_pid" 2>/dev/null; then
    kill -TERM "$fleet_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$fleet_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$fleet_pid" 2>/dev/null; then
      kill -KILL "$fleet_pid" 2>/dev/null || true
    fi
    wait "$fleet_pid" 2>/dev/null || true
  fi
  fleet_pid=""
}
trap stop_fleet EXIT
trap 'exit 130' INT TERM

step() { printf '\n== %s\n' "$*"; }

rm -rf "$out"
mkdir -p "$out/fleet" "$out/console" "$out/data"
store=$out/GLX.fdb
S=(--store "$store" --data "$out/data" --program "$out/console")
# The client program the console delivers lies beside it.
cp "$client_bin" "$out/console/GLXCli.exe"

# The PCs' addresses, counting upward from $first and leaving out .0 and .255 endings, as the
# fleet places them.
mapfile -t addresses < <(awk -v first="$first" -v n="$count" 'BEGIN {
  split(first, o, "."); v = ((o[1] * 256 + o[2]) * 256 + o[3]) * 256 + o[4];
  for (i = 0; i < n; v++) { if (v % 256 == 0 || v % 256 == 255) continue;
    printf "%d.%d.%d.%d\n", int(v / 16777216) % 256, int(v / 65536) % 256, int(v / 256) % 256, v % 256; i++ } }')
last=${addresses[-1]}

# The fleet's clock now, as minutes after its midnight (from the real time since it started).
fleet_minutes() {
  awk -v t0="$t0" -v now="$(date +%s.%N)" -v f="$factor" -v start="$clock_start" 'BEGIN {
    split(start, hm, ":"); printf "%d", hm[1] * 60 + hm[2] + (now - t0) * f / 60 }'
}
hhmm() { printf '%02d:%02d' $(( ($1 / 60) % 24 )) $(( $1 % 60 )); }
# Waits in real time until the fleet's clock shows the given minute.
wait_for_fleet_minute() {
  local left
  left=$(awk -v want="$1" -v have="$(fleet_minutes)" -v f="$factor" 'BEGIN {
    d = (want - have) * 60 / f; if (d < 0) d = 0; printf "%.2f", d }')
  sleep "$left"
}

step "Creating the embedded store $store"
"$glxctl" store create "$store"
"$glxctl" store upgrade "$store"
"$glxctl" config "${S[@]}" --set-comms-port 6960 --networked on

step "Adding the PCs by address range"
"$glxctl" pc add "${S[@]}" --range "$first-$last" | tail -n 3
echo "   (the last three of $count shown)"

# The scheme is made before the fleet's clock starts: only the install and the poll run against
# it, with five hours of its time (7.5 s) to spare before the evening task.
task=$(( 20 * 60 ))
step "A weekday scheme with an evening standby at $(hhmm "$task") (the fleet's clock will start at $clock_start)"
"$glxctl" scheme create "${S[@]}" "Evening standby" --description "Standby after work" \
  --task "standby@$(hhmm "$task")/15"
assign=()
for ip in "${addresses[@]}"; do assign+=(--pc "$ip"); done
"$glxctl" scheme assign "${S[@]}" "Evening standby" --days all "${assign[@]}" | tail -n 3

step "Starting a fleet of $count simulated PCs ($first .. $last), client not installed, time x$factor"
t0=$(date +%s.%N)
"$fleet_bin" --root "$out/fleet" --count "$count" --first "$first" --installed none \
  --accelerate "$factor" --start-time "$clock_start" --wake-at "$wake_at" --threads "$count" \
  >"$out/fleet.log" 2>&1 &
fleet_pid=$!
for _ in $(seq 1 300); do
  grep -q "ready" "$out/fleet.log" 2>/dev/null && break
  kill -0 "$fleet_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "ready" "$out/fleet.log"; then
  echo "demo: the fleet did not start:" >&2
  cat "$out/fleet.log" >&2
  exit 1
fi
cat "$out/fleet.log"

step "Installing the client through the PCs' admin shares"
"$glxctl" pc install "${S[@]}" --fleet-root "$out/fleet" --all | grep -v '\.\.\. '

apply=()
for ip in "${addresses[@]}"; do apply+=(--apply-now "$ip"); done

step "Polling: every PC gets its week"
"$glxctl" poll "${S[@]}" --fleet-root "$out/fleet" "${apply[@]}" | grep -v '\.\.\. '
now=$(fleet_minutes)
if (( now >= task )); then
  echo "demo: the poll ended at $(hhmm "$now") on the fleet's clock, after the task time" \
    "($(( (now - ${clock_start%%:*} * 60) * 60 / factor )) s after the fleet started)" >&2
  exit 1
fi

wake_minutes=$(( 24 * 60 + 7 * 60 ))
step "The evening and the night pass on the fleet's clock ($(hhmm "$now") .. $wake_at next morning)"
wait_for_fleet_minute $(( task + 30 ))
# Each simulated PC records its suspends in its state file.
suspended=$(grep -l '^Suspends=[1-9]' "$out"/fleet/*/SimPC.ini 2>/dev/null | wc -l)
echo "   $(hhmm "$(fleet_minutes)"): $suspended of $count PCs have stood by (task at $(hhmm "$task"), 15 idle minutes)"
wait_for_fleet_minute $(( wake_minutes + 20 ))
echo "   $(hhmm "$(fleet_minutes)"): morning, the PCs have woken"

step "Polling again: the power events are collected"
"$glxctl" poll "${S[@]}" --fleet-root "$out/fleet" "${apply[@]}" | grep -v '\.\.\. '

step "Stopping the fleet"
stop_fleet
tail -n 2 "$out/fleet.log"

step "Savings per PC and in total (from the store)"
"$glxctl" report --store "$store" --data "$out/data" --type savings --locale en_GB

step "Of these, the savings of the power tasks (the evening standby the clients carried out)"
"$glxctl" report --store "$store" --data "$out/data" --type savings --power-tasks --locale en_GB \
  | tee "$out/power-tasks.txt"
"$glxctl" report --store "$store" --data "$out/data" --type savings --locale en_GB --csv \
  | grep -i "csv" || true

echo
echo "demo: the store is $store"
echo "demo: the CSV report files are in $out/data/CSVreportFiles"
echo "demo: the fleet's PCs (folders, action logs) are in $out/fleet; its log is $out/fleet.log"
