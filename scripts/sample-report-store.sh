#!/usr/bin/env bash
# Makes a store with a dozen PCs and a year of their power events, for trying the reports, the
# report windows and the dashboard by hand (and for the README's screenshots).
#   scripts/sample-report-store.sh DIR [BUILD_DIR]
# DIR gets GLX.fdb and data/. The events run up to today: nightly standbys of the office PCs from
# power tasks, a few of Windows' own suspends, and one PC in standby now.
set -euo pipefail
dir=${1:?usage: sample-report-store.sh DIR [BUILD_DIR]}
build=${2:-build}
glxctl="$build/tools/glxctl/glxctl"
mkdir -p "$dir/data"
dir=$(cd "$dir" && pwd)
store="$dir/GLX.fdb"
rm -f "$store"
"$glxctl" store create "$store" >/dev/null
"$glxctl" store upgrade "$store" >/dev/null
addresses=()
for i in $(seq 2 13); do addresses+=("127.0.66.$i"); done
"$glxctl" pc add --store "$store" --data "$dir/data" "${addresses[@]}" >/dev/null

# The same private Firebird root as glxctl's in-process engine.
fb_home=${GLX_FIREBIRD_HOME:-$HOME/.cache/greenlatch/firebird}
export FIREBIRD="$fb_home/root" FIREBIRD_LOCK="$fb_home/lock"

sql="$dir/events.sql"
python3 - >"$sql" <<'PY'
import datetime as dt
names = ["RECEPTION-01", "ACCOUNTS-01", "ACCOUNTS-02", "SALES-01", "SALES-02", "SALES-03",
         "LAB-01", "LAB-02", "LAB-03", "MEETING-ROOM", "DESIGN-01", "DESIGN-02"]
for i, name in enumerate(names):
    print(f"UPDATE COMPUTERS SET COMPUTER = '{name}' WHERE IPADDRESS = '127.0.66.{i + 2}';")
today = dt.date.today()
row = "INSERT INTO PWREVENTS (COMPUTERID, ACTIONTYPE, SLEEPDATETIME, WAKEDATETIME, COMPLETED)"
for pc in range(1, 13):
    for n in range(330, 0, -1):
        day = today - dt.timedelta(days=n)
        if day.isoweekday() > 5:
            continue
        if (n + pc) % 7:
            # A standby (or, on every fourth PC, a shutdown) by the evening task, woken the next
            # working morning.
            wake = day + dt.timedelta(days=3 if day.isoweekday() == 5 else 1)
            kind = 0 if pc % 4 == 0 else 1
            print(f"{row} VALUES ({pc}, {kind}, '{day} 18:{(pc * 7 + n) % 60:02d}', "
                  f"'{wake} 07:{(pc * 3 + n) % 50:02d}', 1);")
        else:
            # Windows' own suspend over lunch.
            print(f"{row} VALUES ({pc}, 4, '{day} 12:10', '{day} 13:25', 1);")
now = dt.datetime.now() - dt.timedelta(hours=2)
print("INSERT INTO PWREVENTS (COMPUTERID, ACTIONTYPE, SLEEPDATETIME, COMPLETED) "
      f"VALUES (3, 1, '{now:%Y-%m-%d %H:%M}', 0);")
print("COMMIT;")
PY
isql-fb -q -u SYSDBA "$store" -i "$sql" >/dev/null
rm -f "$sql"
echo "$store"
