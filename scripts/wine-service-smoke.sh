#!/usr/bin/env bash
# The Windows client as a real service under Wine: GLXCli.exe is copied into the prefix's Windows
# directory, registered with its own /install switch, started by Wine's service manager and talked
# to over loopback TCP from the Linux side (greeting, Supports, VER, SUSPENDSTATE, GETMAC,
# GetSchemeNames, CONFIGSCHEME / GETACTIVESCHEME / ACTIVATESCHEME on Wine's failing power-scheme
# functions, HIBERNATE and EVENTS); then stopped through the service manager, started again and
# removed by the console's UNINSTALL command, installed again and removed with /uninstall.
#
# Usage: scripts/wine-service-smoke.sh BUILD_DIR
#   BUILD_DIR is the Windows cross build (client/service/GLXCli.exe).
#   With WINEPREFIX set, that prefix is used (its wineserver is left running); without it, a
#   private prefix is made in BUILD_DIR/wine/smoke-prefix and its wineserver is ended at the end.
#   GLX_SMOKE_PORT chooses the command port; by default a free port is picked, so that the test
#   does not answer for other programs that use the client's usual port 6960 on this machine.
# Every Wine call is bounded by `timeout`; the script exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/wine-service-smoke.sh BUILD_DIR}
[[ $build = /* ]] || build=$PWD/$build
exe=$build/client/service/GLXCli.exe
[[ -f $exe ]] || { echo "wine-service-smoke: $exe is missing; build it first" >&2; exit 1; }

wine=${WINELOADER:-}
[[ -n $wine ]] || wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine) || {
  echo "wine-service-smoke: Wine is not installed" >&2; exit 1; }
export WINEDEBUG=${WINEDEBUG:--all}

own_prefix=""
if [[ -z ${WINEPREFIX:-} ]]; then
  own_prefix=$build/wine/smoke-prefix
  mkdir -p "$(dirname "$own_prefix")"
  export WINEPREFIX=$own_prefix
fi

log() { echo "wine-service-smoke: $*" >&2; }
fail() { log "FAILED: $*"; exit 1; }

# Runs a Wine program with a time limit and no terminal attached.
w() { timeout "${WINE_TIMEOUT:-60}" "$wine" "$@" </dev/null; }

windir=$WINEPREFIX/drive_c/windows
logfile=$WINEPREFIX/drive_c/ProgramData/Ombrix/Greenlatch/GLXCli/GLXCli.log

# The PIDs of GLXCli.exe processes of this prefix.
client_pids() {
  local pid
  for pid in $(pgrep -f 'GLXCli\.exe' || true); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
    fi
  done
}

cleanup() {
  local status=$?
  set +e
  # Nothing of ours stays registered or running.
  if [[ -d $WINEPREFIX ]]; then
    w sc stop GLXCli >/dev/null 2>&1
    w sc delete GLXCli >/dev/null 2>&1
    w reg delete 'HKCU\Software\Wine\AppDefaults\GLXCli.exe' /f >/dev/null 2>&1
    for _ in $(seq 1 20); do
      [[ -z $(client_pids) ]] && break
      sleep 0.5
    done
    for pid in $(client_pids); do
      log "ending GLXCli.exe (pid $pid) that did not stop"
      kill -TERM "$pid" 2>/dev/null
    done
  fi
  if [[ -n $own_prefix ]]; then
    timeout 60 "${WINESERVER:-wineserver}" -k 2>/dev/null
  fi
  exit "$status"
}
trap cleanup EXIT

if [[ -n $own_prefix && ! -f $own_prefix/system.reg ]]; then
  log "making a private Wine prefix in $own_prefix"
  timeout 300 "$wine" wineboot -i </dev/null >/dev/null 2>&1 || fail "wineboot"
  timeout 120 "${WINESERVER:-wineserver}" -w || true
fi
if [[ -n $own_prefix ]]; then
  "${WINESERVER:-wineserver}" -p
  w cmd /c exit 0 >/dev/null 2>&1 || true
fi

# A free port for the command server, and one for the warning channel.
read -r port port2 < <(python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("0.0.0.0", 0))
print(*(s.getsockname()[1] for s in socks))
PY
)
port=${GLX_SMOKE_PORT:-$port}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

# The client's program folder is the Windows directory, as the console installs it. The PC runs
# as Windows XP for this program, so the client takes the XP power-scheme path, where Wine's
# EnumPwrSchemes and GetActivePwrScheme fail.
w sc stop GLXCli >/dev/null 2>&1 || true
w sc delete GLXCli >/dev/null 2>&1 || true
cp "$exe" "$windir/GLXCli.exe"
printf '[Settings]\r\nComms Port=%s\r\nComms2ndPort=%s\r\nDebug=1\r\nInstalling Console=127.0.0.1\r\n' \
  "$port" "$port2" >"$windir/GLXCli.INI"
rm -f "$logfile" "$windir/GLXActions.dat" "$windir/GLXCli.sch"
w reg add 'HKCU\Software\Wine\AppDefaults\GLXCli.exe' /v Version /d winxp64 /f >/dev/null ||
  fail "reg add"

service_state() { w sc query GLXCli 2>/dev/null | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }

wait_state() {
  local want=$1 state=""
  for _ in $(seq 1 60); do
    state=$(service_state)
    [[ $state == "$want" ]] && return 0
    sleep 0.5
  done
  fail "the service is ${state:-not registered}, not $want"
}

start_service() {
  w sc start GLXCli >/dev/null || fail "sc start GLXCli"
  wait_state RUNNING
  for _ in $(seq 1 60); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.5
  done
  fail "nothing listens on 127.0.0.1 port $port"
}

# --- install and start ---
log "installing GLXCli.exe (command port $port)"
w "C:\\windows\\GLXCli.exe" /install >/dev/null 2>&1 || fail "GLXCli.exe /install"
[[ $(service_state) == STOPPED ]] || fail "the installed service is not STOPPED"
# Installing again while the service is installed and stopped is skipped and succeeds.
w "C:\\windows\\GLXCli.exe" /INSTALL >/dev/null 2>&1 || fail "GLXCli.exe /INSTALL a second time"
start_service
log "service running"

# --- the conversation ---
python3 - "$port" "$version" <<'PY' || fail "the conversation"
import datetime, re, socket, struct, sys

port, version = int(sys.argv[1]), sys.argv[2]
sock = socket.create_connection(("127.0.0.1", port), timeout=30)
stream = sock.makefile("rb")

def send(*lines):
    sock.sendall(b"".join(l.encode() + b"\r\n" for l in lines))

def line():
    raw = stream.readline()
    if not raw.endswith(b"\r\n"):
        raise SystemExit(f"connection ended or a line without CR LF: {raw!r}")
    return raw[:-2].decode("latin-1")

def expect(want):
    got = line()
    if got != want:
        raise SystemExit(f"expected {want!r}, got {got!r}")

def until_version():
    """The lines before the version reply that fences a reply which may be empty."""
    send("VER")
    lines = []
    while (text := line()) != version:
        lines.append(text)
    return lines

expect("Ombrix Greenlatch Client Service")
expect("Version: " + version)
expect("")
send("Supports")
words = ["BYE", "GETACTIVESCHEME", "CONFIGSCHEME", "ACTIVATESCHEME", "GetSchemeNames",
         "GetSchemeSettings", "Supports", "GetLoggedOnSchemeNames", "SUSPENDSTATE", "GETMAC",
         "POWEROFF", "EVENTS", "DEFRAG", "CLEAR EVENTS", "CONFIGJOBS", "HIBERNATE", "WAKE",
         "GETSUBNET"]
for word in words:
    expect(word)
send("test")
expect("Test OK")

send("SUSPENDSTATE")
state = line()
if not re.fullmatch(r"-?\d+", state):
    raise SystemExit(f"SUSPENDSTATE: {state!r} is no number")
sleep = line()
if sleep not in ("0", "1"):
    raise SystemExit(f"SUSPENDSTATE: sleep support {sleep!r}")
print(f"SUSPENDSTATE: execution state {state}, sleep supported {sleep}")

send("GETMAC")
mac = until_version()
if len(mac) > 1 or (mac and not re.fullmatch(r"([0-9a-f]{2}-){5}[0-9a-f]{2}", mac[0])):
    raise SystemExit(f"GETMAC: {mac!r}")
print(f"GETMAC: {mac[0] if mac else '(no address)'}")

# Wine's EnumPwrSchemes fails: the client lists no scheme and stays up.
send("GetSchemeNames")
names = until_version()
if names:
    raise SystemExit(f"GetSchemeNames under Wine: {names!r}")
send("GetLoggedOnSchemeNames")
if until_version():
    raise SystemExit("GetLoggedOnSchemeNames listed schemes")

# Today's scheme with the Windows power scheme switched on: stored, and the failure to apply it
# is the client's to log, not the connection's.
day = datetime.date.today().isoweekday()
week = [f"[{day}]", "Name=Smoke", "Desc=Wine smoke test", "SetWPS=1", "", f"[{day} Tasks]",
        "Count=0"]
send("CONFIGSCHEME", "Smoke", "Wine smoke test")
sock.sendall(struct.pack(">i", len(week)) + b"".join(l.encode() + b"\r\n" for l in week))
expect("OK")
send("GETACTIVESCHEME")
expect("Smoke")
expect("Wine smoke test")
send("ACTIVATESCHEME", "Smoke")
reply = line()
if reply != "Scheme to Activate Not found" and not reply.startswith("Error Activating: "):
    raise SystemExit(f"ACTIVATESCHEME with failing scheme functions: {reply!r}")
print(f"ACTIVATESCHEME: {reply}")

# Hibernation does nothing under Wine; the action is recorded all the same.
send("HIBERNATE")
expect("Sending Command")
send("EVENTS", "0")
expect("OK")
count = struct.unpack(">i", stream.read(4))[0]
if not 14 <= count <= 14 + 24 * 16:
    raise SystemExit(f"EVENTS block of {count} bytes")
block = stream.read(count)
codes = [block[i] for i in range(14, count, 24)]
if 9 not in codes:
    raise SystemExit(f"EVENTS: no hibernation record among the codes {codes}")
expect("OK")
send("EVENTS", "0")
expect("NONE")
print(f"EVENTS: {len(codes)} record(s), codes {codes}; then NONE")
send("BYE")
if stream.read(1) != b"":
    raise SystemExit("BYE left the connection open")
PY

# --- stop through the service manager ---
w sc stop GLXCli >/dev/null || fail "sc stop GLXCli"
wait_state STOPPED
for _ in $(seq 1 20); do
  [[ -z $(client_pids) ]] && break
  sleep 0.5
done
[[ -z $(client_pids) ]] || fail "GLXCli.exe still runs after the service stopped"
for text in "Service Starting" "Service entering run mode" "Connection Established with: 127.0.0.1" \
  "Service Stopping"; do
  grep -qF "$text" "$logfile" || fail "the debug log lacks \"$text\""
done
if grep -qF "Error Binding to Port" "$logfile"; then fail "the command port was not bound"; fi
grep -E "Windows Power Scheme Not found|Error Activating Windows Power Scheme" "$logfile" |
  head -n 1 | sed 's/^/wine-service-smoke: log: /' >&2
log "service stopped"

# --- with the site key: nothing is served before the console proves it holds the key ---
# The console side is written here from the documented protocol (HMAC-SHA256 proofs, HKDF-SHA256
# session keys, AES-256-GCM frames), independently of the C++ code.
site_key=$(python3 -c 'import os; print(os.urandom(32).hex())')
printf '%s\n' "$site_key" >"$windir/GLXCli.key"
start_service
python3 - "$port" "$site_key" "$version" <<'PY' || fail "the authenticated channel"
import hashlib, hmac, os, socket, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

port, key, version = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), sys.argv[3]
label = b"glx commands"

def open_client():
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    stream = sock.makefile("rb")
    if stream.readline() != b"Ombrix Greenlatch Client Service\r\n":
        raise SystemExit("no banner")
    stream.readline()
    offer = stream.readline().rstrip(b"\r\n").decode().split()
    if len(offer) != 3 or offer[:2] != ["AUTH", "GLX1"]:
        raise SystemExit(f"the greeting offers no channel: {offer!r}")
    return sock, stream, bytes.fromhex(offer[2])

# A local program's POWEROFF without the channel: closed, no reply.
sock, stream, _ = open_client()
sock.sendall(b"POWEROFF\r\n")
if stream.read(1) != b"":
    raise SystemExit("POWEROFF without the channel got a reply")
sock.close()

# The console: proofs over both nonces, then sealed frames.
sock, stream, responder = open_client()
mine = os.urandom(32)
def proof(role):
    return hmac.new(key, label + b"\0" + role + b"\0" + responder + mine, hashlib.sha256).digest()
sock.sendall(f"AUTH {mine.hex()} {proof(b'initiator proof').hex()}\r\n".encode())
answer = stream.readline().rstrip(b"\r\n").decode().split()
if answer[:2] != ["AUTH", "OK"] or not hmac.compare_digest(bytes.fromhex(answer[2]),
                                                           proof(b"responder proof")):
    raise SystemExit(f"the client did not prove the key: {answer!r}")
prk = hmac.new(responder + mine, key, hashlib.sha256).digest()
def expand(direction):
    return hmac.new(prk, label + b" " + direction + b"\x01", hashlib.sha256).digest()
sender = AESGCM(expand(b"initiator to responder"))
receiver = AESGCM(expand(b"responder to initiator"))
counters = {"send": 0, "receive": 0}
def nonce(direction):
    n = b"\0" * 4 + counters[direction].to_bytes(8, "big")
    counters[direction] += 1
    return n
def send(line):
    data = line.encode() + b"\r\n"
    header = bytes([0x17]) + (len(data) + 16).to_bytes(3, "big")
    sock.sendall(header + sender.encrypt(nonce("send"), data, header))
def frame():
    header = stream.read(4)
    if len(header) < 4:
        return None, b""
    body = stream.read(int.from_bytes(header[1:], "big"))
    return header[0], receiver.decrypt(nonce("receive"), body, header)
pending = b""
def read_line():
    global pending
    while b"\n" not in pending:
        kind, data = frame()
        if kind != 0x17:
            raise SystemExit(f"expected a data frame, got {kind!r}")
        pending += data
    line, pending = pending.split(b"\n", 1)
    return line.rstrip(b"\r").decode()

send("VER")
if read_line() != version:
    raise SystemExit("VER through the channel")
send("GETACTIVESCHEME")
read_line(); read_line()
send("BYE")
kind, _ = frame()
if kind != 0x15:
    raise SystemExit(f"BYE did not end the conversation with the end frame: {kind!r}")
PY
grep -qF "closed: it did not authenticate with the site key" "$logfile" ||
  fail "the refused POWEROFF is not in the log"
grep -qF "Site key present" "$logfile" || fail "the log does not say the channel is required"
w sc stop GLXCli >/dev/null || fail "sc stop GLXCli (site key)"
wait_state STOPPED
for _ in $(seq 1 20); do
  [[ -z $(client_pids) ]] && break
  sleep 0.5
done
rm -f "$windir/GLXCli.key"
log "with the site key: an unauthenticated POWEROFF is refused and the console is served"

# --- the console's UNINSTALL: the service removes itself and the process ends ---
start_service
python3 - "$port" <<'PY' || fail "UNINSTALL"
import socket, sys
sock = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
stream = sock.makefile("rb")
for _ in range(3):
    stream.readline()
sock.sendall(b"UNINSTALL\r\n")
reply = stream.readline()
if reply != b"Stopping\r\n":
    raise SystemExit(f"UNINSTALL: {reply!r}")
if stream.read(1) != b"":
    raise SystemExit("the connection stayed open after UNINSTALL")
PY
for _ in $(seq 1 40); do
  [[ -z $(client_pids) && -z $(service_state) ]] && break
  sleep 0.5
done
[[ -z $(client_pids) ]] || fail "GLXCli.exe still runs after UNINSTALL"
[[ -z $(service_state) ]] || fail "the service is still registered after UNINSTALL"
log "UNINSTALL removed the service"

# --- registered as the console registers it: own process, with /nostartedbyscm ---
w sc create GLXCli binPath= "C:\\windows\\GLXCli.exe /nostartedbyscm" type= own start= auto \
  DisplayName= "Greenlatch Client" >/dev/null || fail "sc create GLXCli (own process)"
start_service
w sc stop GLXCli >/dev/null || fail "sc stop GLXCli (own process)"
wait_state STOPPED
w sc delete GLXCli >/dev/null || fail "sc delete GLXCli"
[[ -z $(service_state) ]] || fail "the own-process service is still registered"
log "the console's own-process registration with /nostartedbyscm runs and stops"

# --- /uninstall: skipped when not installed; removes an installed service ---
w "C:\\windows\\GLXCli.exe" /uninstall >/dev/null 2>&1 || fail "/uninstall of a missing service"
w "C:\\windows\\GLXCli.exe" /install >/dev/null 2>&1 || fail "GLXCli.exe /install again"
[[ $(service_state) == STOPPED ]] || fail "the service was not installed again"
w "C:\\windows\\GLXCli.exe" /uninstall >/dev/null 2>&1 || fail "GLXCli.exe /uninstall"
[[ -z $(service_state) ]] || fail "the service is still registered after /uninstall"
log "passed"
