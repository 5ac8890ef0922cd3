#!/usr/bin/env bash
# make console: opens Greenlatch on the demo's store and fleet. When the demo has not run yet, the
# store is made first (the PCs of the demo's address range, a scheme, the client not installed);
# when the demo's fleet is not running it is started, and stopped again when the window closes.
#
# Usage: scripts/console.sh [BUILD_DIR]   (DEMO_OUTPUT as for make demo)
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
build=${1:-build}
[[ $build = /* ]] || build=$checkout/$build
out=${DEMO_OUTPUT:-$checkout/demo-output}
count=${DEMO_PCS:-25}
first=127.0.0.2
last=127.0.0.26

glxctl=$build/tools/glxctl/glxctl
fleet_bin=$build/tools/glx-fleet/glx-fleet
console_bin=$build/console/ui/Greenlatch
client_bin=$build/client/service/GLXCli
for program in "$glxctl" "$fleet_bin" "$console_bin" "$client_bin"; do
  if [[ ! -x $program ]]; then
    echo "console: $program is missing; build first (make console builds it)" >&2
    exit 1
  fi
done
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "console: no display; run it on a desktop, or under scripts/with-xvfb.sh" >&2
  exit 1
fi

fleet_pid=""
stop_fleet() {
  if [[ -n $fleet_pid ]] && kill -0 "$fleet_pid" 2>/dev/null; then
    echo "console: stopping the fleet it started (pid $fleet_pid)"
    kill -TERM "$fleet_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$fleet_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$fleet_pid" 2>/dev/null || true
    wait "$fleet_pid" 2>/dev/null || true
  fi
}
trap stop_fleet EXIT
trap 'exit 130' INT TERM

store=$out/GLX.fdb
S=(--store "$store" --data "$out/data" --program "$out/console")
installed=all
if [[ ! -f $store ]]; then
  echo "console: no demo store yet; making $store"
  mkdir -p "$out/fleet" "$out/data" "$out/console"
  cp "$client_bin" "$out/console/GLXCli.exe"
  "$glxctl" store create "$store" >/dev/null
  "$glxctl" store upgrade "$store" >/dev/null
  "$glxctl" config "${S[@]}" --set-comms-port 6960 --networked on >/dev/null
  "$glxctl" pc add "${S[@]}" --range "$first-$last" >/dev/null
  "$glxctl" scheme create "${S[@]}" "Evening standby" --description "Standby after work" \
    --task "standby@18:30/15" >/dev/null
  installed=none
fi

# Is the demo fleet's first PC answering on its client port?
if (exec 3<>"/dev/tcp/$first/6960") 2>/dev/null; then
  echo "console: the fleet is running already"
else
  echo "console: starting the fleet of $count PCs ($first ..), log in $out/fleet.log"
  "$fleet_bin" --root "$out/fleet" --count "$count" --first "$first" --installed "$installed" \
    >"$out/fleet.log" 2>&1 &
  fleet_pid=$!
  for _ in $(seq 1 300); do
    grep -q "ready" "$out/fleet.log" 2>/dev/null && break
    kill -0 "$fleet_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "ready" "$out/fleet.log" || { cat "$out/fleet.log" >&2; exit 1; }
fi

echo "console: opening Greenlatch on $store"
status=0
"$console_bin" "${S[@]}" --fleet-root "$out/fleet" --wake-target 127.0.0.1 || status=$?
exit $status
