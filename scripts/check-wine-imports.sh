#!/usr/bin/env bash
# Lists the functions that Windows programs import and the Wine on this machine does not export.
#
#   scripts/check-wine-imports.sh PROGRAM.exe...
#
# A program that imports a function its DLL lacks does not start at all, so this is checked before
# any test runs, and names the DLL and the function instead of a bare loader failure. Every
# imported DLL is looked up among Wine's PE DLLs (GLX_WINE_DLL_DIR) and its export table is read
# with objdump. A function that Wine exports as a stub still passes: that shows when it is called.
# Exits 1 if anything is missing, 2 on bad use.
set -euo pipefail

objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dll_dir=${GLX_WINE_DLL_DIR:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}

if [[ $# -eq 0 ]]; then
  echo "usage: $0 PROGRAM.exe..." >&2
  exit 2
fi
command -v "$objdump" >/dev/null || { echo "check-wine-imports: $objdump not found" >&2; exit 2; }
[[ -d $dll_dir ]] || { echo "check-wine-imports: no Wine DLLs in $dll_dir" >&2; exit 2; }

cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT

# One line per import: "dll<TAB>name", or "dll<TAB>#ordinal" for imports by ordinal.
imports_of() {
  "$objdump" -p "$1" | awk '
    /^The Import Tables/ { in_imports = 1; next }
    in_imports && /^The / { in_imports = 0 }
    !in_imports { next }
    /^\tDLL Name: / { dll = tolower($3); next }
    dll != "" && /^\t[0-9a-fA-F]+\t/ {
      # vma, hint or ordinal, name ("<none>" when imported by ordinal)
      if ($3 == "<none>" || $3 == "") print dll "\t#" $2; else print dll "\t" $3
    }'
}

# Wine's exports of one DLL, names and "#ordinal" entries, one a line, into the cache.
exports_of() {
  local dll=$1 out="$cache/$1.exports"
  if [[ ! -e $out ]]; then
    if [[ -f $dll_dir/$dll ]]; then
      "$objdump" -p "$dll_dir/$dll" | awk '
        /^Export Address Table -- / { table = "address"; next }
        /^\[Ordinal\/Name Pointer\] Table/ { table = "names"; next }
        /^$/ { table = "" }
        table == "address" && match($0, /\+base\[ *[0-9]+\]/) {
          entry = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", entry); print "#" entry
        }
        table == "names" && /^\t\[ *[0-9]+\] / { sub(/^\t\[ *[0-9]+\] /, ""); print }
      ' >"$out"
    else
      : >"$out.absent"
      : >"$out"
    fi
  fi
  echo "$out"
}

missing_total=0
for program in "$@"; do
  if [[ ! -f $program ]]; then
    echo "check-wine-imports: $program: no such file" >&2
    exit 2
  fi
  list="$cache/imports"
  imports_of "$program" >"$list"
  if [[ ! -s $list ]]; then
    echo "check-wine-imports: $program: no import table (not a PE program?)" >&2
    exit 2
  fi
  missing=0
  dlls=$(cut -f1 "$list" | sort -u)
  for dll in $dlls; do
    exports=$(exports_of "$dll")
    if [[ -e $exports.absent ]]; then
      echo "$program: $dll: DLL not in this Wine"
      missing=$((missing + $(awk -F'\t' -v d="$dll" '$1 == d' "$list" | wc -l)))
      continue
    fi
    while IFS= read -r name; do
      echo "$program: $dll: $name"
      missing=$((missing + 1))
    done < <(awk -F'\t' -v d="$dll" '$1 == d { print $2 }' "$list" | sort -u |
             grep -vxF -f "$exports" || true)
  done
  count=$(wc -l <"$list")
  if ((missing == 0)); then
    echo "$program: all $count imports from $(wc -w <<<"$dlls") DLLs present in Wine"
  fi
  missing_total=$((missing_total + missing))
done

if ((missing_total > 0)); then
  echo "check-wine-imports: $missing_total imports missing from Wine" >&2
  exit 1
fi
