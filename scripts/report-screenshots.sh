#!/usr/bin/env bash
# Takes the README's pictures of a report's print preview, the dashboard, the monthly window (a year
# with savings and an empty one) and, in German, the conversion and cost windows: a sample store
# (scripts/sample-report-store.sh), a private Xvfb display, each program in turn, ImageMagick's
# import. Stops everything it started.
#   scripts/report-screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
build=${1:-build}
out=${2:-docs/screenshots}
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$(dirname "$0")/sample-report-store.sh" "$work" "$build" >/dev/null
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x860x24 -nolisten tcp &
pids+=($!)
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display QT_QPA_PLATFORM=xcb LANG=en_GB.UTF-8

# Shows one program, waits for its window to settle, takes the screen, ends the program.
shot() {
  local file=$1; shift
  "$@" &
  local pid=$!
  pids+=("$pid")
  sleep "${SHOT_WAIT:-6}"
  # The program's own window (no window manager here: it sits at the top left); the whole screen
  # when it cannot be found.
  local wid
  wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -n 1 || true)
  import -window "${wid:-root}" "$file"
  # The Firebird client library keeps its own SIGTERM handler: end the program for good.
  kill "$pid" 2>/dev/null || true
  sleep 1
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$file"
}
shot "$out/report-preview.png" "$build/tools/glx-report-window/glx-report-window" \
  --store "$work/GLX.fdb" --data "$work/data" --window cost --mode 2 --preview
shot "$out/dashboard.png" "$build/tools/glxdash/GLXDash" --store "$work/GLX.fdb" --data "$work/data"
shot "$out/report-monthly.png" "$build/tools/glx-report-window/glx-report-window" \
  --store "$work/GLX.fdb" --data "$work/data" --window monthly
# An empty year keeps a scale on its hours axis.
shot "$out/report-monthly-empty.png" "$build/tools/glx-report-window/glx-report-window" \
  --store "$work/GLX.fdb" --data "$work/data" --window monthly --year 2001
# A comma-decimal locale: the conversion window and the cost window in German.
LANG=de_DE.UTF-8 shot "$out/report-conversions-de.png" \
  "$build/tools/glx-report-window/glx-report-window" --store "$work/GLX.fdb" --data "$work/data" \
  --window conversions
LANG=de_DE.UTF-8 shot "$out/report-cost-de.png" "$build/tools/glx-report-window/glx-report-window" \
  --store "$work/GLX.fdb" --data "$work/data" --window cost --mode 2
