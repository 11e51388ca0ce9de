#!/usr/bin/env bash
# Makes every picture the README and the manuals in docs/ show, again, with
# the programs of this tree:
#   docs/main-window.png, docs/settings-dialog.png, docs/splash.png
#       the console's windows, polling a simulated positioner, under Xvfb;
#   docs/steptest-response.png
#       positioner-steptest's response.png of a run against a slow simulated
#       valve (dead time 200 ms, time constant 1 s; the run in
#       docs/positioner-steptest.md);
#   docs/report-page.png
#       the one-page report of an as-left run compared with an as-found run,
#       rendered by pdftoppm at 100 dpi;
#   docs/report-groups.png, docs/report-steps.png
#       the two pages of the report of 24 steps at three operating points and
#       a ramp (the steps by group on the first, every step on the second), at
#       70 dpi;
#   docs/monitor-output.txt
#       positioner-monitor listening on the tap of the line relay while
#       positioner-steptest drives the simulator (the start and the summary).
#   docs/diagnostics-live.png, docs/diagnostics-test.png,
#   docs/diagnostics-results.png, docs/diagnostics-results-compare.png
#       valve-diagnostics at 1280x800 under openbox: the live view, a test
#       under way, its results, and a second run on a slower valve compared
#       with the first as chosen in the Tests panel;
#   docs/diagnostics-zh.png
#       valve-diagnostics in Chinese (LANGUAGE=zh_CN) at 1280x800 under
#       openbox; the Chinese window's pictures at 1280x800 and 1024x768 (live,
#       Tests panel, a test under way, results, results with a comparison, the History tab
#       and its dialogs) are kept in out/pictures/ as zh-1280-*.png and zh-1024-*.png,
#       the English window's as en-1280-*.png and en-1024-*.png, to look at
#       for clipped texts;
#   docs/diagnostics-history.png
#       the History tab on a made-up history of four valves: a valve's runs
#       and the trend of its dead band with the maintenance marked.
# Each run's own output is kept in out/pictures/, to set the figures the
# manuals quote against. Takes about five minutes.
#
#   scripts/pictures.sh [BUILD_DIR]     (default: build)
#
# The build tree must have the tests on (BUILD_TESTING, the default): the line
# relay is built with the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
top=$PWD
build=${1:-build}
runs=$top/out/pictures

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" \
  --target positioner-sim positioner-steptest positioner-monitor line-relay console-pictures \
  diagnostics-screenshots
build=$(cd "$build" && pwd)
sim=$build/sim/positioner-sim
steptest=$build/steptest/positioner-steptest
monitor=$build/monitor/positioner-monitor
relay=$build/bench/line-relay

rm -rf "$runs"
mkdir -p "$runs"
# Every run the programs keep stays here, not in the user's runs folder.
export XDG_DATA_HOME=$runs/data
pids=()
cleanup() {
  for pid in "${pids[@]+"${pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits until FILE has a line starting with WORD and prints the rest of it.
await_line() {  # file word
  local _
  for _ in $(seq 1 100); do
    if line=$(grep -m1 "^$2 " "$1" 2>/dev/null); then
      echo "${line#"$2" }"
      return 0
    fi
    sleep 0.1
  done
  echo "pictures.sh: no '$2' line in $1:" >&2
  cat "$1" >&2
  return 1
}
# Starts the simulator on a new pty with the given options; sets sim_pid and sim_pty.
start_sim() {  # name options...
  local name=$1
  shift
  "$sim" --pty "$@" >"$runs/$name.sim.out" 2>"$runs/$name.sim.err" </dev/null &
  sim_pid=$!
  pids+=("$sim_pid")
  sim_pty=$(await_line "$runs/$name.sim.out" pty)
}
stop() {  # pid: ends it and forgets it
  kill -INT "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local rest=() pid
  for pid in "${pids[@]+"${pids[@]}"}"; do [ "$pid" = "$1" ] || rest+=("$pid"); done
  pids=("${rest[@]+"${rest[@]}"}")
}

echo "== the console's windows"
LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
  XDG_RUNTIME_DIR="$(mktemp -d)" "$build/docs/tools/console-pictures" "$top/docs" "$sim"

echo "== valve-diagnostics, at 1280x800 under a window manager (openbox)"
LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb \
  XDG_RUNTIME_DIR="$(mktemp -d)" bash -c 'openbox & wm=$!; sleep 1; "$1" "$2"; rc=$?; kill $wm; exit $rc' _ \
  "$build/tests/diagnostics/diagnostics-screenshots" "$top/docs"

echo "== valve-diagnostics in Chinese and in English, at 1280x800 and 1024x768 under openbox"
for language in zh_CN en; do
  for size in 1280x800 1024x768; do
    LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 ${size}x24" env QT_QPA_PLATFORM=xcb \
      XDG_RUNTIME_DIR="$(mktemp -d)" bash -c 'openbox & wm=$!; sleep 1; "$1" "$2" "$3" "$4"; rc=$?; kill $wm; exit $rc' _ \
      "$build/tests/diagnostics/diagnostics-screenshots" "$runs" "$language" "${language%_*}-${size%x*}-"
  done
done
cp "$runs/zh-1280-live.png" "$top/docs/diagnostics-zh.png"

# The runs are made in $runs, so that the report names its folders plainly.
cd "$runs"

echo "== the response plot: a slow valve, dead time 200 ms, time constant 1 s"
start_sim response --rate 0 --dead-time 200 --time-constant 1000 --position 400
"$steptest" --device "$sim_pty" --out run1 | tee run1.txt
stop "$sim_pid"
cp run1/response.png "$top/docs/steptest-response.png"

echo "== the report page: as found, then as left"
printf '* t86 800\n* overshoot 5\n* dead_time 100\n' >limits
start_sim found --time-constant 300 --dead-band 1 --gain 1.03
"$steptest" --device "$sim_pty" --steps +2,-2,+5,-5 --ramp 30,70,1 \
  --out found --note "as found" | tee found.txt
stop "$sim_pid"
start_sim left --time-constant 150 --dead-band 0.2
"$steptest" --device "$sim_pty" --steps +2,-2,+5,-5 --ramp 30,70,1 \
  --out left --compare found --limits limits --report left.pdf \
  --note "as left: positioner recalibrated, packing renewed" | tee left.txt
stop "$sim_pid"
pdftoppm -r 100 -png -singlefile left.pdf "$top/docs/report-page"

echo "== the report of 24 steps: the groups on its first page, every step on its second"
start_sim steps --rate 0 --dead-time 60 --time-constant 80 --position 400
"$steptest" --device "$sim_pty" --at 25,50,75 --settle 300 --ramp 40,60,5 --out steps --report steps.pdf \
  --note "routine check after the positioner was recalibrated" | tee steps.txt
stop "$sim_pid"
pdftoppm -r 70 -png -singlefile -f 1 -l 1 steps.pdf "$top/docs/report-groups"
pdftoppm -r 70 -png -singlefile -f 2 -l 2 steps.pdf "$top/docs/report-steps"

echo "== the monitor on the line relay's tap"
start_sim monitor --position 400
# The relay runs until its standard input closes: a FIFO that this script
# holds open until the end.
mkfifo "$runs/relay.in"
exec 9<>"$runs/relay.in"
"$relay" "$sim_pty" 19200 --tap >"$runs/relay.out" 2>"$runs/relay.err" <"$runs/relay.in" &
relay_pid=$!
pids+=("$relay_pid")
relay_pty=$(await_line "$runs/relay.out" pty)
tap=$(await_line "$runs/relay.out" tap)
"$monitor" --device "$tap" >"$runs/monitor.txt" 2>"$runs/monitor.err" &
monitor_pid=$!
pids+=("$monitor_pid")
await_line "$runs/monitor.err" positioner-monitor: >/dev/null  # "listening on ..."
"$steptest" --device "$relay_pty" --steps +5 --settle 300 >"$runs/monitor-run.txt"
stop "$monitor_pid"
exec 9>&-
stop "$relay_pid"
stop "$sim_pid"
{
  echo "# positioner-monitor on the line relay's tap while positioner-steptest --steps +5 --settle 300"
  echo "# drove positioner-sim at 19200 8N1 (scripts/pictures.sh): the first frames and the summary."
  grep -m 16 ' ms ' "$runs/monitor.txt"
  echo "    ..."
  sed -n '/^summary/,$p' "$runs/monitor.txt"
} >"$top/docs/monitor-output.txt"

echo "pictures.sh: docs/*.png and docs/monitor-output.txt made again; the runs are in out/pictures/"
