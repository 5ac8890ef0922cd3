#!/usr/bin/env bash
# A private Firebird server for tests, never the system's: its own configuration root, lock folder,
# security database and SYSDBA password, listening on 127.0.0.1 only, on a free port of its own.
#
#   firebird-test-server.sh start DIR     start it; DIR/port and DIR/password tell the tests
#   firebird-test-server.sh stop DIR      stop it (SIGTERM, SIGKILL after a few seconds)
#   firebird-test-server.sh restart DIR   stop it and start it again on the same port
set -euo pipefail

command=${1:?usage: $0 start|stop|restart DIR}
dir=${2:?usage: $0 start|stop|restart DIR}
server=/usr/sbin/firebird

system_dir() {
  if [[ -n ${GLX_FIREBIRD_SYSTEM_DIR:-} ]]; then echo "$GLX_FIREBIRD_SYSTEM_DIR"; return; fi
  local d
  for d in /usr/lib/*/firebird/3.0 /usr/lib/firebird/3.0; do
    if [[ -e $d/plugins/libEngine12.so ]]; then echo "$d"; return; fi
  done
  echo "firebird-test-server: no Firebird 3 installation found" >&2
  exit 1
}

# True when something accepts connections on the loopback port.
listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

write_config() {
  cat >"$dir/root/firebird.conf" <<CONF
ServerMode = Super
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $1
SecurityDatabase = $dir/data/security3.fdb
CONF
}

prepare() {
  mkdir -p "$dir"
  chmod 700 "$dir"
  rm -rf "$dir/root" "$dir/lock" "$dir/data"
  mkdir -p "$dir/root" "$dir/lock" "$dir/data"
  local system entry
  system=$(system_dir)
  for entry in lib plugins intl UDF firebird.msg plugins.conf fbtrace.conf; do
    if [[ -e $system/$entry ]]; then ln -s "$system/$entry" "$dir/root/$entry"; fi
  done
  : >"$dir/root/databases.conf"
  local password
  password=$(head -c 48 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9')
  (umask 077; printf '%s' "${password:0:16}" >"$dir/password")
  write_config 0
  # The security database and its SYSDBA, made in-process through the new root.
  if ! FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" isql-fb -q -u SYSDBA >"$dir/isql.log" 2>&1 <<SQL
CREATE DATABASE '$dir/data/security3.fdb' USER 'SYSDBA';
CREATE USER SYSDBA PASSWORD '$(cat "$dir/password")';
COMMIT;
SQL
  then
    echo "firebird-test-server: cannot create the security database:" >&2
    cat "$dir/isql.log" >&2
    exit 1
  fi
}

# Starts the server on the port; true once it listens, false when it exits or never listens.
launch() {
  local port=$1
  write_config "$port"
  FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" "$server" >>"$dir/server.log" 2>&1 </dev/null &
  local pid=$!
  local i
  for i in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    if listening "$port"; then
      echo "$pid" >"$dir/pid"
      echo "$port" >"$dir/port"
      return 0
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  return 1
}

stop() {
  [[ -f $dir/pid ]] || return 0
  local pid
  pid=$(cat "$dir/pid")
  rm -f "$dir/pid"
  # Only the server this script started: the recorded PID must still be a firebird process.
  if [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) != "$server"* ]]; then return 0; fi
  kill -TERM "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

case $command in
start)
  stop
  prepare
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    listening "$port" && continue
    if launch "$port"; then
      echo "firebird-test-server: listening on 127.0.0.1:$port (pid $(cat "$dir/pid"))"
      exit 0
    fi
  done
  echo "firebird-test-server: could not start; see $dir/server.log" >&2
  exit 1
  ;;
stop)
  stop
  ;;
restart)
  port=$(cat "$dir/port")
  stop
  for attempt in $(seq 1 20); do
    if launch "$port"; then exit 0; fi
    sleep 0.2
  done
  echo "firebird-test-server: could not restart on port $port" >&2
  exit 1
  ;;
*)
  echo "usage: $0 start|stop|restart DIR" >&2
  exit 2
  ;;
esac
