#!/usr/bin/env bash
# The Windows warning program under Wine: GLXVSW.exe is copied with a GLXCli.INI into a folder of
# the prefix and started; a warning peer on the Linux side (127.0.0.1, a free port named in that
# INI as "Comms2ndPort") greets it, checks its requests (IAMHERE, IDLETIME with the system's idle
# seconds, SHUTDOWN-STATUS), answers with a shutdown warning and waits for the next round. A second
# start must leave at once while the first keeps its connection; "GLXVSW.exe /TERMINATE" must end
# the first (its connection closes, its process ends).
#
# Usage: scripts/wine-vsw-smoke.sh BUILD_DIR
#   BUILD_DIR is the Windows cross build (tools/glxvsw/win32/GLXVSW.exe). With WINEPREFIX set
#   (scripts/windows-tests.sh exports it, with its wineserver running) that prefix is used;
#   otherwise a private prefix is made in BUILD_DIR/wine and its wineserver is ended at the end.
# Every Wine call and every wait is bounded; the script exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/wine-vsw-smoke.sh BUILD_DIR}
[[ $build = /* ]] || build=$PWD/$build
exe=$build/tools/glxvsw/win32/GLXVSW.exe
[[ -f $exe ]] || { echo "wine-vsw-smoke: $exe is missing; build it first" >&2; exit 1; }

own_prefix=""
if [[ -z ${WINEPREFIX:-} ]]; then
  own_prefix=$build/wine
  eval "$(bash scripts/wine-prefix.sh "$own_prefix")"
fi
wine=${WINELOADER:-$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)}

folder=$WINEPREFIX/drive_c/glxvsw-smoke
cleanup() {
  local status=$?
  rm -rf "$folder"
  if [[ -n $own_prefix ]]; then
    bash scripts/wine-prefix.sh --teardown "$own_prefix" || true
  fi
  exit "$status"
}
trap cleanup EXIT

mkdir -p "$folder"
cp "$exe" "$folder/GLXVSW.exe"

timeout --kill-after=10 180 python3 - "$wine" "$folder" <<'PY'
import os, re, socket, subprocess, sys, time

wine, folder = sys.argv[1], sys.argv[2]
program = "C:\\glxvsw-smoke\\GLXVSW.exe"

def fail(message):
    print("wine-vsw-smoke: FAILED: " + message, file=sys.stderr)
    sys.exit(1)

def log(message):
    print("wine-vsw-smoke: " + message, file=sys.stderr)

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
port = listener.getsockname()[1]
with open(os.path.join(folder, "GLXCli.INI"), "w", newline="") as ini:
    ini.write("[Settings]\r\nComms2ndPort=%d\r\n" % port)

def start(*arguments):
    return subprocess.Popen([wine, program, *arguments], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def wait(process, seconds, what):
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()  # ours, by its PID
        process.wait()
        fail(what + " did not end within %d s" % seconds)

first = start()
try:
    listener.settimeout(60)
    try:
        peer, address = listener.accept()
    except socket.timeout:
        fail("GLXVSW.exe did not connect to 127.0.0.1:%d within 60 s" % port)
    log("GLXVSW.exe connected from %s:%d" % address)
    peer.settimeout(30)
    reader = peer.makefile("rb")

    def request():
        line = reader.readline()
        if not line:
            fail("the connection closed while a request was due")
        return line.decode("latin-1").rstrip("\r\n")

    def reply(*lines):
        peer.sendall(b"".join(line.encode("latin-1") + b"\r\n" for line in lines))

    reply("Ombrix Greenlatch Client Service")
    for round_number in (1, 2):
        got = [request() for _ in range(3)]
        if got[0] != "IAMHERE" or got[2] != "SHUTDOWN-STATUS" or \
                not re.fullmatch(r"IDLETIME:\d+", got[1]):
            fail("round %d: unexpected requests %r" % (round_number, got))
        log("round %d: %s" % (round_number, ", ".join(got)))
        reply("IKNOW", "OK",
              '"Office","Weekdays","18:30:00","15","ShutDown","FALSE","FALSE","FALSE"',
              "1500,1500" if round_number == 1 else "-1,1490")

    # One instance per user: a second start leaves at once, the first keeps talking.
    second = start()
    code = wait(second, 60, "a second GLXVSW.exe")
    if code != 0:
        fail("a second GLXVSW.exe ended with %d" % code)
    if first.poll() is not None:
        fail("the first GLXVSW.exe ended when a second was started")
    listener.settimeout(1)
    try:
        listener.accept()
        fail("a second GLXVSW.exe connected")
    except socket.timeout:
        pass
    log("a second start left at once")

    # /TERMINATE ends the running instance.
    terminate = start("/TERMINATE")
    code = wait(terminate, 60, "GLXVSW.exe /TERMINATE")
    if code != 0:
        fail("GLXVSW.exe /TERMINATE ended with %d" % code)
    wait(first, 30, "the running GLXVSW.exe after /TERMINATE")
    peer.settimeout(10)
    try:
        rest = peer.recv(4096)
        while rest:
            rest = peer.recv(4096)  # a round sent just before the end may still arrive
    except socket.timeout:
        fail("the connection stayed open after /TERMINATE")
    log("/TERMINATE ended the running instance and its connection")
finally:
    if first.poll() is None:
        first.kill()
        first.wait()
PY
echo "wine-vsw-smoke: passed" >&2
