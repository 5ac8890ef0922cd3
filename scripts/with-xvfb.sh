#!/usr/bin/env bash
# Runs a command under a private Xvfb server on a free display and stops the server (by its PID)
# when the command ends. The command sees DISPLAY and QT_QPA_PLATFORM=xcb.
#
# Usage: scripts/with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
if ! command -v Xvfb >/dev/null; then
  echo "with-xvfb: Xvfb is missing (Debian package xvfb; make setup installs it)" >&2
  exit 1
fi
xvfb_pid=""
stop_xvfb() {
  if [[ -n $xvfb_pid ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap stop_xvfb EXIT
trap 'exit 130' INT TERM

# A free display number: no lock file and no socket for it.
display=""
for n in $(seq 90 190); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
    display=$n
    break
  fi
done
[[ -n $display ]] || { echo "with-xvfb: no free display" >&2; exit 1; }

log=$(mktemp)
Xvfb ":$display" -screen 0 "${XVFB_SCREEN:-1280x900x24}" -nolisten tcp -noreset >"$log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [[ -e /tmp/.X11-unix/X$display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -e /tmp/.X11-unix/X$display ]]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
"$@"
