#!/usr/bin/env bash
# A private Wine prefix for the Windows tests, kept inside a build folder.
#
#   scripts/wine-prefix.sh DIR             create (or reuse) the prefix DIR/prefix and start its
#                                          persistent wineserver; prints the environment to use
#   scripts/wine-prefix.sh --env DIR       only print the environment
#   scripts/wine-prefix.sh --teardown DIR  stop that prefix's wineserver and its programs
#
# The printed lines are shell assignments, for example:
#   eval "$(scripts/wine-prefix.sh build-win/wine)"
#
# Only the 64-bit loader is used: 32-bit programs cannot run on these machines. Every Wine step is
# bounded by a timeout, so a stuck Wine fails the step instead of hanging the run.
set -euo pipefail

usage() {
  echo "usage: $0 [--env|--teardown] DIR" >&2
  exit 2
}

mode="create"
case "${1:-}" in
  --env) mode="env"; shift ;;
  --teardown) mode="teardown"; shift ;;
  -*) usage ;;
esac
[[ $# -eq 1 ]] || usage

mkdir -p "$1"
dir=$(cd "$1" && pwd)

# Wine's 64-bit loader and server, called directly. The /usr/bin wrappers prefer a 32-bit loader
# and print a hint about it.
wine_loader=/usr/lib/wine/wine64
wine_server=/usr/lib/wine/wineserver64
[[ -x $wine_loader ]] || wine_loader=$(command -v wine64 || command -v wine || true)
[[ -x $wine_server ]] || wine_server=$(command -v wineserver || true)
if [[ -z $wine_loader || -z $wine_server ]]; then
  echo "wine-prefix: Wine not found (Debian packages wine64 and wine)" >&2
  exit 1
fi

export WINEPREFIX="$dir/prefix"
export WINEARCH=win64
export WINELOADER="$wine_loader"
export WINESERVER="$wine_server"
export WINEDEBUG=-all
# No Mono or Gecko install prompts (the tests need neither .NET nor the HTML engine), and no
# desktop menu entries written for the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine writes the user's folders and its own settings under HOME; keep them in the build folder.
export HOME="$dir/home"
unset DISPLAY WAYLAND_DISPLAY

print_env() {
  local name
  for name in WINEPREFIX WINEARCH WINELOADER WINESERVER WINEDEBUG WINEDLLOVERRIDES HOME; do
    printf 'export %s=%q\n' "$name" "${!name}"
  done
  echo "unset DISPLAY WAYLAND_DISPLAY"
}

# The prefix's wineserver, by its socket folder: it exists only while that server runs.
server_running() {
  local inode
  inode=$(stat -c '%d-%i' "$WINEPREFIX" 2>/dev/null) || return 1
  local dev=${inode%-*} ino=${inode#*-}
  [[ -S "/tmp/.wine-$(id -u)/server-$(printf '%x' "$dev")-$(printf '%x' "$ino")/socket" ]]
}

case $mode in
  env)
    print_env
    exit 0
    ;;
  teardown)
    if [[ -d $WINEPREFIX ]]; then
      # -k ends the server of this WINEPREFIX only, and every Wine program attached to it.
      timeout 30 "$WINESERVER" -k 2>/dev/null || true
      timeout 30 "$WINESERVER" -w 2>/dev/null || true
    fi
    exit 0
    ;;
esac

mkdir -p "$HOME"
log="$dir/wine-prefix.log"
: >"$log"

step() {
  local seconds=$1
  shift
  if ! timeout --kill-after=10 "$seconds" "$@" </dev/null >>"$log" 2>&1; then
    echo "wine-prefix: '$*' failed or timed out after ${seconds}s (log: $log)" >&2
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
    exit 1
  fi
}

# A server left running by an earlier run that was not torn down: start again from a clean state.
if server_running; then
  step 30 "$WINESERVER" -k
  step 60 "$WINESERVER" -w
fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  step 300 "$WINELOADER" wineboot -i
  # Wait until the set-up's programs and its short-lived server have finished.
  step 120 "$WINESERVER" -w
fi
# One server that stays up for the whole run: service start-up and test discovery hang when each
# program has to bring up a server of its own.
step 30 "$WINESERVER" -p
# No display here: the null graphics driver still lets programs create (hidden) windows.
step 120 "$WINELOADER" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
# One program run with no pipe attached, so the first test does not pay for the start-up.
step 120 "$WINELOADER" cmd /c exit 0

print_env
