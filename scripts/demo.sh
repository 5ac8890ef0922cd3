#!/usr/bin/env bash
# The main job: a simulated fleet managed from the headless console on the embedded store.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
echo "demo: the fleet demo arrives with the console engine and the fleet simulator; nothing to run yet."
echo "demo: what runs today is listed in README.md under 'What works today'."
