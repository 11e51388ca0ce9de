#!/usr/bin/env bash
# Runs owed to a history, from outside: positioner-steptest against
# positioner-sim with a history that cannot take the run when it ends, then
# positioner-history sync:
#
#   tests/history/OwedRunsProgramTest.sh POSITIONER_HISTORY POSITIONER_SIM POSITIONER_STEPTEST
#
# The run ends with exit 4 and says where it is kept and how to file it;
# its files are whole, summary.json has the keys of a run filed at once, the
# marker beside them; sync leaves a run owed to another history unless
# --db is given, and a run a program holds; files the others (also one kept
# with --out, through the runs folder's index), removes their markers, and
# a second sync changes nothing; a folder with a damaged summary is named
# and left; bad usage is 2; the completion knows sync.
set -uo pipefail
history=$1
sim=$2
steptest=$3
top=$(cd "$(dirname "$0")/../.." && pwd)

tmp=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data
unset VALVE_HISTORY_DB
mkdir -p "$HOME"
runs=$XDG_DATA_HOME/valve-console/runs

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
status() {
  local want=$1 what=$2
  shift 2
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ "$got" -eq "$want" ] && pass "$what (exit $got)" || fail "$what: exit $got, want $want: $(cat "$tmp/out" "$tmp/err")"
}
has() { grep -qF -- "$2" "$1" && pass "$3" || fail "$3: '$2' not in $(cat "$1")"; }
hasnt() { grep -qF -- "$2" "$1" && fail "$3: '$2' in $(cat "$1")" || pass "$3"; }
# The top-level keys of a summary.json, in their order.
keys() { sed -nE 's/^  "([a-z_]+)":.*/\1/p' "$1" | tr '\n' ' '; }
# Every file of a folder with its bytes' checksum.
snapshot() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }

# A step test against a fresh simulator: run ARGS...
run() {
  "$sim" --pty --rate 0 --position 500 >"$tmp/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do grep -q '^pty ' "$tmp/sim.out" && break; sleep 0.1; done
  local pty
  pty=$(sed -n 's/^pty //p' "$tmp/sim.out")
  local want=$1 what=$2
  shift 2
  status "$want" "$what" "$steptest" --device "$pty" --steps +2,-2 --settle 300 "$@"
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}

# The history's folder is a file when the run ends: the run is owed.
printf 'a file, not a folder\n' >"$tmp/plain"
owed_db=$tmp/plain/history.sqlite
good=$tmp/site.sqlite
run 4 "a run its history cannot take" --tag FV-101 --db "$owed_db"
folder=$(find "$runs" -mindepth 1 -maxdepth 1 -type d -name '*_FV-101_*')
[ -n "$folder" ] && pass "the run is kept in the runs folder" || fail "no run folder in $runs"
has "$tmp/err" "the run was not saved in the history $owed_db" "the end says it was not filed"
has "$tmp/err" "its files are kept in $folder, owed to that history" "the end says where it is"
has "$tmp/err" "file it later with positioner-history sync --db $owed_db --runs $folder" "the end says how to file it"
marker=$folder/owed-to-history
[ -f "$marker" ] && [ "$(stat -c %a "$marker")" = 600 ] && pass "the marker, 0600" || fail "marker: $(ls -l "$folder")"
has "$marker" "\"history\": \"$owed_db\"" "the marker names the history"
run_id=$(sed -nE 's/^  "run_id": "([^"]+)".*/\1/p' "$folder/summary.json")
has "$marker" "\"run_id\": \"$run_id\"" "the marker names the run"
has "$marker" "Not a directory" "the marker says why"
has "$folder/summary.json" '"outcome": "completed"' "summary.json is whole"
[ "$(($(wc -l <"$folder/samples.csv") - 1))" -eq "$(sed -nE 's/^    "samples": ([0-9]+).*/\1/p' "$folder/summary.json")" ] \
  && pass "samples.csv holds every sample" || fail "samples.csv: $(wc -l <"$folder/samples.csv") lines"
[ -s "$folder/response.png" ] && pass "response.png is drawn" || fail "no response.png"
hasnt "$folder/summary.json" "owed" "summary.json says nothing of the history"

# A run filed at once: the same keys in its summary.
run 0 "a run filed at once" --tag FV-102 --db "$good" --out "$tmp/filed-at-once"
[ "$(keys "$folder/summary.json")" = "$(keys "$tmp/filed-at-once/summary.json")" ] \
  && pass "summary.json keeps its keys" || fail "keys: $(keys "$folder/summary.json")"

# Without --db, sync files into the default history: the run is owed to another.
status 4 "sync: owed to another history" "$history" sync
has "$tmp/out" "left: run $run_id in $folder is owed to the history $owed_db" "the other history is said"
has "$tmp/out" "0 run(s) filed, 0 already stored, 1 still owed" "the total"
[ -f "$marker" ] && pass "the marker stays" || fail "the marker went"
[ ! -e "$XDG_DATA_HOME/valve-console/history.sqlite" ] && pass "no default history made" || fail "a default history made"

# A program holds the run: left.
exec 9>"$folder/in-progress"
flock -x 9
status 4 "sync: a run a program holds" "$history" sync --db "$good"
has "$tmp/out" "held: $folder" "the held run is said"
[ -f "$marker" ] && pass "the held run is still owed" || fail "the held run's marker went"
exec 9>&-
rm -f "$folder/in-progress"

# Filed into the history named: the marker goes, the run is listed.
before=$(snapshot "$folder" | grep -v owed-to-history)
status 0 "sync --db" "$history" sync --db "$good"
has "$tmp/out" "filed: run $run_id of FV-101 from $folder in the history $good (it was owed to $owed_db)" "the run is filed"
has "$tmp/out" "1 run(s) filed, 0 already stored, 0 still owed" "the total"
[ ! -e "$marker" ] && pass "the marker is removed" || fail "the marker is still there"
[ "$(snapshot "$folder")" = "$before" ] && pass "the run's files are as they were" || fail "the run's files changed"
status 0 "the history lists it" "$history" --db "$good" runs FV-101
has "$tmp/out" "$run_id" "the filed run is listed"
"$history" --db "$good" --json runs FV-101 >"$tmp/listed.json"
status 0 "sync again" "$history" sync --db "$good"
has "$tmp/out" "no run in $runs is owed to a history" "nothing is owed any more"
"$history" --db "$good" --json runs FV-101 >"$tmp/listed-again.json"
cmp -s "$tmp/listed.json" "$tmp/listed-again.json" && pass "a second sync changes nothing" || fail "the history changed"
status 0 "check" "$history" --db "$good" check

# A run kept elsewhere (--out) is found through the runs folder's index.
mkdir "$tmp/elsewhere"
run 4 "a run kept elsewhere, its history unable to take it" --tag FV-103 --db "$owed_db" --out "$tmp/elsewhere/run"
has "$tmp/err" "file it later with positioner-history sync --db $owed_db --runs $tmp/elsewhere/run" \
  "the command names the folder"
[ -L "$runs/.owed-to-history/$(sed -nE 's/^  "run_id": "([^"]+)".*/\1/p' "$tmp/elsewhere/run/summary.json")" ] \
  && pass "the runs folder's index lists it" || fail "not in the index: $(ls -la "$runs")"
# A copy of an owed run with a damaged summary: named and left.
cp -a "$tmp/elsewhere/run" "$runs/20270101T000000Z_FV-104_0a0b0c"
damaged=$runs/20270101T000000Z_FV-104_0a0b0c
printf '{"schema_version": 2, "steps": [' >"$damaged/summary.json"
before=$(snapshot "$damaged")
status 4 "sync: one run filed, one damaged" "$history" sync --db "$good"
has "$tmp/out" "filed: run" "the run kept elsewhere is filed"
has "$tmp/out" "from $tmp/elsewhere/run in the history $good" "from its own folder"
has "$tmp/out" "not filed: $damaged: summary.json: " "the damaged summary is named"
has "$tmp/out" "1 run(s) filed, 0 already stored, 1 still owed" "the total"
[ "$(snapshot "$damaged")" = "$before" ] && pass "the damaged run is left as it is" || fail "the damaged run changed"
[ ! -e "$tmp/elsewhere/run/owed-to-history" ] && [ ! -e "$runs/.owed-to-history" ] \
  && pass "the marker and the index entry are removed" || fail "left: $(ls -a "$tmp/elsewhere/run" "$runs")"
status 0 "sync --json" "$history" sync --db "$good" --runs "$tmp/elsewhere" --json
has "$tmp/out" '"still_owed": 0' "JSON: the total"

# A run still owed is never cleared for a new run, not even with --force.
before=$(snapshot "$damaged")
status 2 "--out over an owed run with --force" "$steptest" --device "$tmp/no-such-device" --steps +2 \
  --out "$damaged" --force
has "$tmp/err" "$damaged holds a run still owed to a history" "the owed run is said"
[ "$(snapshot "$damaged")" = "$before" ] && pass "the owed run is left as it is" || fail "the owed run changed"

# Bad usage.
status 2 "sync with an argument" "$history" sync now
status 2 "sync --runs a missing folder" "$history" sync --runs "$tmp/no-such-folder"
status 2 "--runs with another command" "$history" --db "$good" runs FV-101 --runs "$runs"

# The completion knows sync and completes --runs with folders.
complete_line() {
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion >/dev/null 2>&1
    source "$1" || exit 3
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _positioner_history "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$top/history/completion.bash" "$@" | sort | tr '\n' ' '
}
PATH=$(dirname "$history"):$PATH
[ "$(complete_line positioner-history sy)" = "sync " ] && pass "completion: sync" \
  || fail "completion: sync: '$(complete_line positioner-history sy)'"
[ "$(complete_line positioner-history sync --ru)" = "--runs " ] && pass "completion: --runs" \
  || fail "completion: --runs: '$(complete_line positioner-history sync --ru)'"

[ "$failures" -eq 0 ]
