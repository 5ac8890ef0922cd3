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
  # network discovery: the LDAP and SMB client libraries; the tests' own directory server (slapd,
  # ldap-utils), NetBIOS name server (samba's nmbd) and network namespaces (iproute2)
  libldap-dev libsmbclient-dev slapd ldap-utils samba iproute2
  # console: Qt 6 with the Firebird SQL driver
  qt6-base-dev libqt6sql6-ibase
  # Firebird 3: client library, embedded engine, tools, server binary for private test servers
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils firebird3.0-server
  # the Windows cross build of the client (mingw-w64, posix threads) and Wine to run its tests;
  # Wine's recommended packages (fonts, sound, graphics) are not needed for them
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine64 wine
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
# Nor may slapd, nmbd or smbd start as services: while the packages install, a policy refuses every
# service start (unless the machine already has a policy of its own).
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee $policy >/dev/null
  $SUDO chmod 755 $policy
  own_policy=1
fi
status=0
$SUDO apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-confdef \
  -o Dpkg::Options::=--force-confold "${missing[@]}" || status=$?
if ((own_policy)); then
  $SUDO rm -f $policy
fi
exit $status
