#!/usr/bin/env bash
# Draws docs/history-dead-band.png, the picture of the positioner-history
# manual: a valve's dead band over a year of runs with a repair marked.
#
#   scripts/history_picture.sh BUILD_DIR
#
# Each run is a real positioner-steptest run against positioner-sim with the
# dead band of that month (growing as the packing wears, back down after it
# is replaced); the runs' start times are then set a month apart, since
# the simulator cannot wait a year. The runs are imported into a scratch
# history, the repair recorded, and the trend plotted.
set -euo pipefail
build=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
sim=$build/sim/positioner-sim
steptest=$build/steptest/positioner-steptest
history=$build/history/positioner-history
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export VALVE_HISTORY_DB=$work/history.sqlite
# The runs kept stay in the scratch folder, not in the user's runs folder.
export XDG_DATA_HOME=$work/data

# month: dead band (%) and label
months=(
  "2026-01-12 0.40 as-left"
  "2026-02-09 0.50 routine"
  "2026-03-09 0.60 routine"
  "2026-04-13 0.70 routine"
  "2026-05-11 0.90 routine"
  "2026-06-08 1.00 routine"
  "2026-07-13 1.20 routine"
  "2026-08-10 1.40 as-found"
  "2026-08-12 0.30 as-left"
  "2026-09-14 0.30 routine"
  "2026-10-12 0.40 routine"
  "2026-11-09 0.40 routine"
  "2026-12-14 0.50 routine"
)
n=0
for m in "${months[@]}"; do
  read -r day band label <<<"$m"
  n=$((n + 1))
  "$sim" --pty --rate 40 --time-constant 80 --dead-band "$band" --position 500 >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do grep -q '^pty ' "$work/sim.out" && break; sleep 0.1; done
  pty=$(sed -n 's/^pty //p' "$work/sim.out")
  dir=$work/run$n
  "$steptest" --device "$pty" --steps +5,-5 --settle 800 --dead-band-test --dead-band-dwell 400 --out "$dir" >/dev/null
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  # The run's start moved to its month (local time with its offset, and in UTC).
  sed -i -E -e "s/\"started\": \"[^\"]*\"/\"started\": \"$day 09:30:00 +0800\"/" \
    -e "s/\"started_utc\": \"[^\"]*\"/\"started_utc\": \"${day}T01:30:00Z\"/" "$dir/summary.json"
  "$history" import "$dir" --tag FV-101 --label "$label" --operator "Li Wei"
done
"$history" valve FV-101 --description "feed water control valve" --site "Plant 2" --unit "boiler 3"
"$history" event FV-101 --date 2026-08-11 --what "packing replaced" --by "Zhang Min"
"$history" trend FV-101 dead_band_pct --plot "$top/docs/history-dead-band.png"
