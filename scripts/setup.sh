#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run the demo.
# Idempotent and non-interactive: when everything is present it does nothing.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build ccache clang libclang-rt-14-dev pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libasio-dev libcli11-dev libgcrypt20-dev
  # a terminal client for talking to GLXCli by hand
  netcat-openbsd
  # console: Qt 6 with the Firebird SQL driver, Qt Charts (which needs Qt's OpenGL module files)
  qt6-base-dev libqt6sql6-ibase qt6-charts-dev libqt6opengl6-dev
  # the console's window: SVG icons, the message catalogue tools (lupdate, lrelease), and a private
  # X server with xdotool and ImageMagick for the window tests and the README's screenshots
  qt6-svg-dev qt6-l10n-tools qt6-tools-dev xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
  # reports: a font with Arial's metrics for the printed layouts, pdftotext/pdftoppm to check PDFs
  fonts-liberation poppler-utils
  # network discovery: the LDAP client library; the tests' own directory server (slapd, ldap-utils)
  libldap-dev slapd ldap-utils
  # Firebird 3: client library, embedded engine, tools, server binary for private test servers
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils firebird3.0-server
  # the Windows cross build of the client (mingw-w64, posix threads) and Wine to run its tests;
  # Wine's recommended packages (fonts, sound, graphics) are not needed for them
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine64 wine
  # libgcrypt for the Windows client (the channel), linked statically like everything there
  libgcrypt-mingw-w64-dev
  # the Linux warning program reads the session's idle time through the X screen-saver extension
  # (headers; libXss is loaded at run time); Xvfb gives its test an X server of its own
  libxss-dev xvfb
  # the console's administration of Windows PCs (SMB, srvsvc, svcctl) with Samba's client
  # libraries; smbd, smbpasswd, unshare and ip for the private test server on a test host of its own
  libsmbclient-dev samba-dev smbclient samba iproute2 util-linux
  # test scripts that check logs (the shared-store engines test among them)
  python3
  # the Wine test speaks the authenticated channel from its own Python code (AES-GCM)
  python3-cryptography
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# The packaged Firebird server must not start an init service on a machine without one; tests
# start their own private server.
# Neither may slapd or Samba's packages start slapd, smbd, nmbd or samba-ad-dc: while installing, a policy that
# refuses every service start is put in place, unless the machine has a policy of its own, and
# removed again afterwards.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# Written by Greenlatch setup while it installs packages.\nexit 101\n' |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  made_policy=1
fi
remove_policy() {
  if ((made_policy)); then $SUDO rm -f "$policy"; fi
}
trap remove_policy EXIT
$SUDO apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-confdef \
  -o Dpkg::Options::=--force-confold "${missing[@]}"
