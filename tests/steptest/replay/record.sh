#!/bin/bash
# Records the replay fixtures: short step tests of positioner-steptest
# against positioner-sim over a pseudo-terminal, each with the line's record
# (--record-line) and the summary.json and samples.csv it wrote. Run from a build tree:
#   tests/steptest/replay/record.sh BUILD_DIR [NAME...]
# The fixtures are kept in the source tree; remake them only when the line
# record's format changes, and check that the replay test still passes.
set -u
build=${1:?build directory}
shift
here=$(cd "$(dirname "$0")" && pwd)
sim="$build/sim/positioner-sim"
steptest="$build/steptest/positioner-steptest"
names=("$@")
[ ${#names[@]} -eq 0 ] && names=(plain echo chunked drops lost interrupted ramp deadband)

# A valve that settles in well under a second: short records.
valve=(--rate 0 --dead-time 40 --time-constant 100)
steps=(--steps +2,-2 --settle 300)
# 9600 baud halves the bytes to keep; the plain run stays at the default.
slow=(--baud 9600)

record() {  # name, then simulator options, "--", step test options; $action: none|kill|int
    local name=$1; shift
    local simArgs=()
    while [ "$1" != "--" ]; do simArgs+=("$1"); shift; done
    shift
    local tmp; tmp=$(mktemp -d)
    coproc SIM { exec "$sim" --pty "${simArgs[@]}" 2>/dev/null; }
    local line; read -r line <&"${SIM[0]}"
    local pty=${line#pty }
    XDG_DATA_HOME=$tmp/data "$steptest" --device "$pty" "$@" --out "$tmp/run" --record-line "$tmp/line.rec" >"$tmp/out" 2>&1 &
    local st=$!
    case ${action:-none} in
    kill) sleep "${after:-1.2}"; kill -STOP "$SIM_PID" ;;
    int) sleep "${after:-1.2}"; kill -INT "$st" ;;
    esac
    wait "$st"; local rc=$?
    kill -KILL "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null
    mkdir -p "$here/$name"
    cp "$tmp/line.rec" "$here/$name/line.rec"
    cp "$tmp/run/summary.json" "$tmp/run/samples.csv" "$here/$name/"
    echo "$name: exit $rc, $(wc -c <"$here/$name/line.rec") bytes"
    rm -rf "$tmp"
}

for n in "${names[@]}"; do
    case $n in
    plain) record plain "${valve[@]}" -- "${steps[@]}" ;;
    echo) record echo "${slow[@]}" "${valve[@]}" --echo -- "${slow[@]}" "${steps[@]}" ;;
    chunked) record chunked "${slow[@]}" "${valve[@]}" --chunk 4 --chunk-gap 2 -- "${slow[@]}" "${steps[@]}" ;;
    drops) record drops "${slow[@]}" "${valve[@]}" --drop 0.05 --seed 7 -- "${slow[@]}" "${steps[@]}" --timeout 40 ;;
    lost) after=2.2 action=kill record lost "${slow[@]}" "${valve[@]}" -- "${slow[@]}" --steps +2,-2,+5 \
        --settle 1000 --lost-after 500 ;;
    interrupted) after=2.2 action=int record interrupted "${slow[@]}" "${valve[@]}" -- "${slow[@]}" \
        --steps +2,-2,+5,-5 --settle 1000 ;;
    ramp) record ramp "${slow[@]}" "${valve[@]}" -- "${slow[@]}" --steps none --ramp 40,41,2 --settle 200 ;;
    deadband) record deadband "${slow[@]}" "${valve[@]}" --dead-band 0.3 -- "${slow[@]}" --steps +2 --settle 200 \
        --dead-band-test --dead-band-dwell 200 ;;
    *) echo "unknown fixture $n" >&2; exit 2 ;;
    esac
done
