#!/usr/bin/env bash
# A private Samba server for tests, never the system's: its own configuration, state, lock, cache,
# pid and password folders under DIR, a share ADMIN$ over DIR/C/Windows and a share C$ over DIR/C,
# one user (the caller's account) with a random password.
#
# Samba's client libraries take every loopback address for this machine and answer from the local
# configuration, so the server runs as a test host of its own: in a network namespace made here,
# joined to the caller's by a veth pair (caller 10.231.0.1, server 10.231.0.2, port 445). The caller
# must itself run in a network namespace of its own (it sets GLX_PRIVATE_NETWORK=1), so nothing of
# this touches the machine's network.
#
#   smbd-test-server.sh start DIR    start it; DIR/user and DIR/password tell the tests, and
#                                    DIR/extra.conf, when the caller wrote one, adds global options
#   smbd-test-server.sh stop DIR     stop it and the RPC helpers it started
set -euo pipefail

command=${1:?usage: $0 start|stop DIR}
dir=${2:?usage: $0 start|stop DIR}

address=10.231.0.2
here=10.231.0.1
link=glxsmb0

listening() {
  (exec 3<>"/dev/tcp/$address/445") 2>/dev/null
}

start() {
  if [[ ${GLX_PRIVATE_NETWORK:-} != 1 ]]; then
    echo "smbd-test-server: run me from a network namespace of your own (GLX_PRIVATE_NETWORK=1)" >&2
    exit 1
  fi
  if ip link show "$link" >/dev/null 2>&1; then
    echo "smbd-test-server: a test server runs already in this network" >&2
    exit 1
  fi
  mkdir -p "$dir"
  chmod 700 "$dir"
  local d
  for d in private lock state cache pid ncalrpc bind-dns C/Windows; do mkdir -p "$dir/$d"; done
  cat >"$dir/smb.conf" <<CONF
[global]
  workgroup = GLXTEST
  netbios name = GLXTESTPC
  server string = Greenlatch test PC
  server role = standalone server
  interfaces = $address/24
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  private dir = $dir/private
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  pid directory = $dir/pid
  ncalrpc dir = $dir/ncalrpc
  binddns dir = $dir/bind-dns
  usershare path = $dir/state
  usershare max shares = 0
  log file = $dir/log.%m
  passdb backend = tdbsam:$dir/private/passdb.tdb
  map to guest = never
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
$( [[ -f $dir/extra.conf ]] && echo "  include = $dir/extra.conf" )
[ADMIN\$]
  path = $dir/C/Windows
  read only = no
[C\$]
  path = $dir/C
  read only = no
CONF
  local password
  password=$(head -c 48 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9')
  password="Glx-${password:0:16}"
  (umask 077; printf '%s' "$password" >"$dir/password")
  id -un >"$dir/user"
  printf '%s\n%s\n' "$password" "$password" |
    smbpasswd -c "$dir/smb.conf" -s -a "$(id -un)" >"$dir/smbpasswd.log" 2>&1
  # The server's namespace: it waits for its end of the link, sets it up and becomes smbd.
  unshare -n -- bash -c '
    for i in $(seq 100); do ip link show glxsmb1 >/dev/null 2>&1 && break; sleep 0.05; done
    ip link set lo up && ip addr add '"$address"'/24 dev glxsmb1 && ip link set glxsmb1 up &&
      exec setsid smbd -F --no-process-group -s "$1" --debug-stdout -d1' server "$dir/smb.conf" \
    >"$dir/smbd.log" 2>&1 &
  local server=$!
  echo "$server" >"$dir/smbd.pid"
  local i
  for i in $(seq 100); do
    [[ $(readlink "/proc/$server/ns/net") != $(readlink /proc/self/ns/net) ]] && break
    sleep 0.02
  done
  ip link add "$link" type veth peer name glxsmb1 netns "$server"
  ip addr add "$here/24" dev "$link"
  ip link set "$link" up
  for i in $(seq 100); do
    if listening; then return 0; fi
    if ! kill -0 "$(cat "$dir/smbd.pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "smbd-test-server: smbd did not start:" >&2
  tail -n 20 "$dir/smbd.log" >&2
  stop
  exit 1
}

# Ends the process whose id the file holds, if it is still the one that file named.
end_process() {
  local file=$1 name=$2 pid
  [[ -f $file ]] || return 0
  pid=$(cat "$file")
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  if [[ -r /proc/$pid/comm && ( $(cat "/proc/$pid/comm") == "$name"* ||
        $(cat "/proc/$pid/comm") == bash ) ]]; then
    kill "$pid" 2>/dev/null || true
    local i
    for i in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
}

stop() {
  end_process "$dir/smbd.pid" smbd
  # The link goes with the server's namespace; this removes it should the namespace linger.
  ip link del "$link" 2>/dev/null || true
  # smbd starts the RPC helper daemon on demand; it records its id in the private pid folder, a
  # moment after it starts.
  local i
  for i in 1 2 3 4 5; do
    end_process "$dir/pid/samba-dcerpcd.pid" samba-dcerpc
    sleep 0.1
  done
  rm -f "$dir/smbd.pid"
}

case $command in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
