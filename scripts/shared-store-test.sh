#!/usr/bin/env bash
# Two console engines ("glxctl poll --loop", shards 1/2 and 2/2) on one private Firebird server,
# polling one simulated fleet on loopback. Checks, from the contact logs of both engines:
#   - every PC is polled once per poll period while both run, each by one engine only;
#   - no PC is ever contacted by both engines at once;
#   - after one engine is killed (SIGKILL), the other polls its PCs within a lease period (plus
#     the one poll period it may take to notice);
#   - the killed engine, started again, polls its PCs again within a lease and a poll period (plus
#     its start) and the other leaves them; killed and started again before its leases ran out,
#     likewise.
# Finally the engines stop cleanly and their leases must have been released.
#
#   shared-store-test.sh GLXCTL GLX_FLEET [WORK_DIR]
set -euo pipefail

glxctl=${1:?usage: $0 GLXCTL GLX_FLEET [WORK_DIR]}
fleet_bin=${2:?usage: $0 GLXCTL GLX_FLEET [WORK_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
work=${3:-$(mktemp -d /tmp/glx-shared-store.XXXXXX)}
pcs=${GLX_TEST_PCS:-16}
period=1                 # seconds between polls
lease=3                  # seconds a lease lasts
accelerate=172800        # the engines' clock: a day passes in half a second, so PCs fall due each poll

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  bash "$here/firebird-test-server.sh" stop "$work/fb" || true
}
trap cleanup EXIT
fail() {
  echo "shared-store-test: $*" >&2
  for f in "$work"/engine-*.out; do echo "--- $f" >&2; tail -n 15 "$f" >&2 || true; done
  exit 1
}

bash "$here/firebird-test-server.sh" start "$work/fb"
fb_port=$(cat "$work/fb/port")
store=(--store "$work/GLX.fdb" --host 127.0.0.1 --port "$fb_port" --password-file "$work/fb/password")
"$glxctl" store create "$work/GLX.fdb" --host 127.0.0.1 --port "$fb_port" --user SYSDBA \
  --password-file "$work/fb/password" >/dev/null
"$glxctl" store upgrade "$work/GLX.fdb" --host 127.0.0.1 --port "$fb_port" --user SYSDBA \
  --password-file "$work/fb/password" >/dev/null

# The fleet on addresses and a port of its own, so that tests running beside it do not meet.
listening() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
net="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1))"
client_port=$((20000 + RANDOM % 40000))
admin_port=$((20000 + RANDOM % 40000))
"$fleet_bin" --root "$work/fleet" --count "$pcs" --first "$net.2" --port "$client_port" \
  --admin-port "$admin_port" --installed all --threads 2 >"$work/fleet.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  listening "$net.$((pcs + 1))" "$client_port" && break
  kill -0 "${pids[0]}" 2>/dev/null || fail "the fleet did not start: $(cat "$work/fleet.log")"
  sleep 0.1
done
listening "$net.$((pcs + 1))" "$client_port" || fail "the fleet does not listen"

for engine in a b; do
  mkdir -p "$work/$engine"
  "$glxctl" config "${store[@]}" --data "$work/$engine" --set-comms-port "$client_port" \
    --networked on --auto-install off --poll-period "$period" --lease "$lease" \
    --shard "$([[ $engine == a ]] && echo 1/2 || echo 2/2)" >"$work/config-$engine.out"
done
grep -q "Poll Period $period s, Shard 1/2 by id, Lease $lease s" "$work/config-a.out" ||
  fail "glxctl config does not show the shard: $(cat "$work/config-a.out")"
"$glxctl" pc add "${store[@]}" --data "$work/a" --range "$net.2-$net.$((pcs + 1))" >/dev/null
"$glxctl" scheme create "${store[@]}" --data "$work/a" Plain >/dev/null
"$glxctl" scheme assign "${store[@]}" --data "$work/a" Plain --days all \
  --group "Ungrouped Computers" >/dev/null

start_engine() { # data folder, name of its logs
  "$glxctl" poll --loop "${store[@]}" --data "$work/$1" --accelerate "$accelerate" \
    --contact-log "$work/contacts-${2:-$1}.log" >"$work/engine-${2:-$1}.out" 2>&1 &
}
: >"$work/contacts-a.log"
: >"$work/contacts-b.log"
start_engine a
pid_a=$!
pids+=("$pid_a")
start_engine b
pid_b=$!
pids+=("$pid_b")
now_ms() { date +%s%3N; }

# Both engines have contacted every PC a few times: the steady state starts.
contacted_all() { # file... : true when every PC appears at least $1 times
  local times=$1
  shift
  [[ $(cat "$@" | awk '{print $4}' | sort | uniq -c | awk -v t="$times" '$1 >= t' | wc -l) \
     -ge $pcs ]]
}
for _ in $(seq 1 200); do
  contacted_all 2 "$work/contacts-a.log" "$work/contacts-b.log" && break
  sleep 0.1
done
contacted_all 2 "$work/contacts-a.log" "$work/contacts-b.log" ||
  fail "the engines did not contact every PC twice within 20 s"
steady_from=$(now_ms)
sleep 6
kill_at=$(now_ms)
kill -KILL "$pid_a"
wait "$pid_a" 2>/dev/null || true
grep -q '^Engine .*, shard 1/2 by id, lease 3 s, poll every 1 s' "$work/engine-a.out" ||
  fail "engine a did not log its id"

# Every PC of a's share is contacted by b within a lease period and a poll after the kill.
share_a=$(awk -v t="$steady_from" '$1 >= t {print $4}' "$work/contacts-a.log" | sort -u)
[[ -n $share_a ]] || fail "engine a polled nothing in the steady state"
taken_over() {
  local pc
  for pc in $share_a; do
    awk -v t="$kill_at" -v pc="$pc" '$1 >= t && $4 == pc {found = 1} END {exit !found}' \
      "$work/contacts-b.log" || return 1
  done
}
for _ in $(seq 1 $(((lease + period) * 30))); do
  taken_over && break
  sleep 0.1
done
taken_over || fail "engine b did not take over engine a's PCs"
sleep 2 # two more polls of the whole fleet by b alone

# a comes back (a new engine on a's folder): it claims its share, and b gives it up. Then it is
# killed again and comes back before its leases ran out, so that they are still held by the dead
# engine when it claims them.
restart() { # name of the new engine's logs; sets restart_at and pid_<name>
  restart_at=$(now_ms)
  : >"$work/contacts-$1.log"
  start_engine a "$1"
  pids+=($!)
  eval "pid_$1=$!"
}
# Leases of a's share that the new engine holds unclaimed. (Its contacts would not tell: its
# accelerated clock starts at its own start, far behind the clock that stamped the PCs' last
# contacts, so they are not due for it for a while.)
engine_id() { sed -n 's/^Engine \([^,]*\), shard.*/\1/p' "$work/engine-$1.out"; }
held_by() { # engine id
  ISC_USER=SYSDBA ISC_PASSWORD=$(cat "$work/fb/password") isql-fb -q \
    "127.0.0.1/$fb_port:$work/GLX.fdb" <<SQL | tr -d '[:space:]'
SET HEADING OFF;
SELECT COUNT(*) FROM POLLLEASES WHERE OWNER = '$1' AND CLAIMED = 0;
SQL
}
share_size=$(echo "$share_a" | wc -w)
# Sets back_<name>: ms from the engine's start (when it names itself, having opened the store)
# until it held a's whole share; and up_<name>: ms from its launch to its start.
wait_back() { # name, launch time
  local id="" up=0
  for _ in $(seq 1 $(((lease + period) * 20))); do
    if [[ -z $id ]]; then
      id=$(engine_id "$1")
      [[ -n $id ]] && up=$(now_ms)
    fi
    if [[ -n $id && $(held_by "$id") == "$share_size" ]]; then
      eval "back_$1=$(($(now_ms) - up)) up_$1=$((up - $2))"
      return 0
    fi
    sleep 0.1
  done
  fail "engine $1 did not get engine a's PCs back"
}
restart a2
restart_a2=$restart_at
wait_back a2 "$restart_a2"
sleep 2
kill_a2=$(now_ms)
kill -KILL "$pid_a2"
wait "$pid_a2" 2>/dev/null || true
sleep 1
restart a3
restart_a3=$restart_at
wait_back a3 "$restart_a3"
sleep 3 # the lease b may still have held when a3 started has run out by now

for name in a3 b; do
  pid_var="pid_$name"
  kill -TERM "${!pid_var}"
  for _ in $(seq 1 100); do kill -0 "${!pid_var}" 2>/dev/null || break; sleep 0.1; done
  kill -0 "${!pid_var}" 2>/dev/null && fail "engine $name did not stop on SIGTERM"
  wait "${!pid_var}" 2>/dev/null || true
  grep -q '^Leases released' "$work/engine-$name.out" || fail "engine $name did not release its leases"
done
leases=$(ISC_USER=SYSDBA ISC_PASSWORD=$(cat "$work/fb/password") isql-fb -q \
  "127.0.0.1/$fb_port:$work/GLX.fdb" <<'SQL'
SET HEADING OFF;
SELECT COUNT(*) FROM POLLLEASES WHERE EXPIRESAT > 0;
SQL
)
[[ $(echo "$leases" | tr -d '[:space:]') == 0 ]] || fail "leases left held after a clean stop: $leases"

python3 - "$work" "$steady_from" "$kill_at" "$period" "$lease" "$pcs" "$restart_a2" "$kill_a2" \
  "$restart_a3" "$back_a2" "$back_a3" "$up_a2" "$up_a3" <<'PY'
import collections, sys
work, steady, killed, period, lease, pcs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    float(sys.argv[4]) * 1000, float(sys.argv[5]) * 1000, int(sys.argv[6])
restarts = {"a2": (int(sys.argv[7]) + int(sys.argv[12]), int(sys.argv[8]), int(sys.argv[10])),
            "a3": (int(sys.argv[9]) + int(sys.argv[13]), None, int(sys.argv[11]))}
contacts = collections.defaultdict(list)
for engine in ("a", "b", "a2", "a3"):
    for line in open(f"{work}/contacts-{engine}.log"):
        parts = line.split()
        if len(parts) == 4:  # a's last line may be cut short by the kill
            contacts[parts[3]].append((int(parts[0]), int(parts[1]), engine))
problems = []
if len(contacts) != pcs:
    problems.append(f"{len(contacts)} PCs contacted, not {pcs}")
worst_gap = 0
worst_takeover = 0
per_period = []
for pc, rows in sorted(contacts.items()):
    rows.sort()
    for (s1, e1, g1), (s2, e2, g2) in zip(rows, rows[1:]):
        if s2 < e1:
            problems.append(f"{pc}: contacted by {g1} and {g2} at once ({s1}-{e1}, {s2}-{e2})")
    steady_rows = [r for r in rows if steady <= r[0] < killed]
    engines = {r[2] for r in steady_rows}
    if len(engines) != 1:
        problems.append(f"{pc}: polled by {sorted(engines)} while both engines ran")
    starts = [r[0] for r in steady_rows]
    gaps = [b - a for a, b in zip(starts, starts[1:])]
    worst_gap = max([worst_gap] + gaps)
    per_period.append(len(starts) / ((killed - steady) / period))
    if engines == {"a"}:
        after = [r[0] for r in rows if r[0] >= killed and r[2] == "b"]
        worst_takeover = max(worst_takeover, (after[0] - killed) if after else 10**9)
if worst_gap > 2 * period:
    problems.append(f"a PC waited {worst_gap} ms between polls (period {period:.0f} ms)")
if min(per_period) < 0.6 or max(per_period) > 1.3:
    problems.append(f"polls per PC per period from {min(per_period):.2f} to {max(per_period):.2f}")
if worst_takeover > lease + period + 500:
    problems.append(f"takeover took {worst_takeover} ms (lease {lease:.0f} ms)")
# A restarted engine holds every lease of a's share within a lease and a period of its start (as
# seen from here, a quarter second late at most); b polls none of them once that has passed.
share_a = {pc for pc, rows in contacts.items()
           if {r[2] for r in rows if steady <= r[0] < killed} == {"a"}}
for name, (started, ended, back) in restarts.items():
    if back > lease + period + 250:
        problems.append(f"{name} held a's PCs again {back} ms after its start")
    settled = started + lease + period + 250
    late = {pc for pc in share_a for r in contacts[pc]
            if r[2] == "b" and r[0] >= settled and (ended is None or r[0] < ended)}
    if late:
        problems.append(f"b still polled {len(late)} of a's PCs after {name} was back")
print(f"shared-store-test: {pcs} PCs, period {period:.0f} ms, lease {lease:.0f} ms; steady state "
      f"{killed - steady} ms: polls per PC per period {min(per_period):.2f}..{max(per_period):.2f}, "
      f"longest gap {worst_gap} ms; takeover after SIGKILL {worst_takeover} ms; restarted engine "
      f"holds its PCs again {restarts['a2'][2]} ms after its start (b had taken them), "
      f"{restarts['a3'][2]} ms (its dead predecessor held them), each started {sys.argv[12]} and "
      f"{sys.argv[13]} ms after its launch; PCs contacted by two engines at once: "
      f"{sum('at once' in p for p in problems)}")
for p in problems:
    print("shared-store-test: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
