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
  # reports: a font with Arial's metrics for the printed layouts, pdftotext/pdftoppm to check PDFs,
  # Xvfb and ImageMagick for the README's screenshots
  fonts-liberation poppler-utils xvfb x11-utils imagemagick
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
$SUDO apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-confdef \
  -o Dpkg::Options::=--force-confold "${missing[@]}"
