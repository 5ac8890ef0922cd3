#!/usr/bin/env bash
# Puts the Windows client programs (GLXCli.exe, GLXVSW.exe) of a cross build into the console's
# program folder, where Greenlatch and glxctl look for the client they install on the PCs and read
# its version: by default the console's data folder, $GLX_COMMON_APPDATA/Ombrix/Greenlatch, else
# under $XDG_DATA_HOME or ~/.local/share (the console's own rule; --program names another).
#   scripts/install-client-programs.sh [WIN_BUILD_DIR] [PROGRAM_DIR]
# The folder is made writable by its owner only, and each program is copied under a temporary name
# and renamed, so a console never sees half a program.
set -euo pipefail
build=${1:-build-win}
if [ -n "${2:-}" ]; then
  folder=$2
else
  common=${GLX_COMMON_APPDATA:-${XDG_DATA_HOME:-${HOME:?name the program folder}/.local/share}}
  folder=$common/Ombrix/Greenlatch
fi
service=$build/client/service/GLXCli.exe
warning=$build/tools/glxvsw/win32/GLXVSW.exe
if [ ! -f "$service" ]; then
  echo "install-client-programs: no $service: build the Windows programs first (make windows)" >&2
  exit 1
fi
mkdir -p "$folder"
chmod go-w "$folder"
for program in "$service" "$warning"; do
  if [ ! -f "$program" ]; then
    echo "install-client-programs: no $program (only noted: the console installs without it)" >&2
    continue
  fi
  name=$(basename "$program")
  install -m 0644 "$program" "$folder/.$name.new"
  mv -f "$folder/.$name.new" "$folder/$name"
  echo "$folder/$name"
done
