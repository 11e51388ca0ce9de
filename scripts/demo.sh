#!/usr/bin/env bash
# Installs what is missing, builds every program (the console, the demo,
# the simulator and the step test), and starts the console wired to a
# simulated positioner on a pseudo-terminal. Extra arguments go to the
# simulator (see: build/sim/positioner-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target valve-console valve-console-demo positioner-sim positioner-steptest
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "demo.sh: no display to show the console on; run it on a desktop (or set DISPLAY)." >&2
  exit 1
fi
exec build/sim/valve-console-demo "$@"
