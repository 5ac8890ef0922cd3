#!/usr/bin/env bash
# Makes a store of 10,000 PCs with a few weeks of power events each and refreshes the cost report
# window over it (offscreen), printing the window's time against the bare query's.
#   bench/reports/run_report_window_bench.sh [BUILD_DIR] [PCS]
set -euo pipefail
build=${1:-build}
pcs=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
glxctl=$build/tools/glxctl/glxctl
"$glxctl" store create "$work/GLX.fdb" >/dev/null
"$glxctl" store upgrade "$work/GLX.fdb" >/dev/null
fb_home=${GLX_FIREBIRD_HOME:-$HOME/.cache/greenlatch/firebird}
export FIREBIRD="$fb_home/root" FIREBIRD_LOCK="$fb_home/lock"
python3 - "$pcs" >"$work/fill.sql" <<'PY'
import sys
pcs = int(sys.argv[1])
print("SET TERM ^;")
print("EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE id INTEGER; DECLARE d INTEGER; BEGIN")
print(f"  WHILE (i < {pcs}) DO BEGIN")
print("    INSERT INTO COMPUTERS (ID, DAY1SCHEMEID, DAY2SCHEMEID, DAY3SCHEMEID, DAY4SCHEMEID, DAY5SCHEMEID, DAY6SCHEMEID, DAY7SCHEMEID, COMPUTER, IPADDRESS) VALUES (:i + 1, 0, 0, 0, 0, 0, 0, 0, 'PC-' || :i, '10.' || (:i / 65536) || '.' || MOD(:i / 256, 256) || '.' || MOD(:i, 256)) RETURNING ID INTO :id;")
print("    d = 0;")
print("    WHILE (d < 20) DO BEGIN")
print("      INSERT INTO PWREVENTS (COMPUTERID, ACTIONTYPE, SLEEPDATETIME, WAKEDATETIME, COMPLETED)")
print("        VALUES (:id, 1, DATEADD(:d DAY TO TIMESTAMP '2026-01-05 18:00'), DATEADD(:d DAY TO TIMESTAMP '2026-01-06 07:30'), 1);")
print("      d = d + 1;")
print("    END")
print("    i = i + 1;")
print("  END")
print("END^")
print("SET TERM ;^")
print("COMMIT;")
PY
isql-fb -q -u SYSDBA "$work/GLX.fdb" -i "$work/fill.sql" >/dev/null
mkdir -p "$work/data"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/reports/glx_report_window_bench" \
  "$work/GLX.fdb" "$work/data"
