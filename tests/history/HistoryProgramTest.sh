#!/usr/bin/env bash
# positioner-history from outside, on runs that positioner-steptest made
# against positioner-sim:
#
#   tests/history/HistoryProgramTest.sh POSITIONER_HISTORY POSITIONER_SIM POSITIONER_STEPTEST
#
# The default file and its mode, import (twice: stored once), runs, show,
# trend (table, JSON, chart), events, corrections shown and left out of the
# trend, the bundle round trip, the spreadsheet export, check, a damaged
# file left alone, the exit statuses and the bash completion.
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

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# status WANT WHAT COMMAND...: the command exits with WANT.
status() {
  local want=$1 what=$2
  shift 2
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ "$got" -eq "$want" ] && pass "$what (exit $got)" || fail "$what: exit $got, want $want: $(cat "$tmp/err")"
}
has() { grep -qF -- "$2" "$1" && pass "$3" || fail "$3: '$2' not in $(cat "$1")"; }

# Two real runs, the dead band 0.5 % and then 1.0 %.
run=0
for band in 0.5 1.0; do
  run=$((run + 1))
  "$sim" --pty --rate 0 --dead-band "$band" --position 500 >"$tmp/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do grep -q '^pty ' "$tmp/sim.out" && break; sleep 0.1; done
  pty=$(sed -n 's/^pty //p' "$tmp/sim.out")
  "$steptest" --device "$pty" --steps +2,-2 --settle 300 --dead-band-test --dead-band-dwell 300 \
    --out "$tmp/run$run" >/dev/null 2>&1 || fail "positioner-steptest run $run"
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
done
# The second a month later.
sed -i -E 's/"started": "[^"]*"/"started": "2027-01-15 10:00:00 +0800"/' "$tmp/run2/summary.json"

version=$("$history" --version)
[[ "$version" =~ ^positioner-history\ \(valve-console\)\ [0-9.]+$ ]] && pass "--version" || fail "--version: $version"
status 0 "--help" "$history" --help
has "$tmp/out" "trend TAG FIGURE" "--help lists the commands"

status 2 "no command" "$history"
status 2 "an unknown command" "$history" frobnicate
status 2 "an unknown option" "$history" valves --colour
status 2 "runs without a tag" "$history" runs
status 2 "a bad label" "$history" import "$tmp/run1" --label "as found"
status 2 "move without --why" "$history" move abcd FV-102
status 2 "a figure unknown" "$history" trend FV-101 t50_ms
status 1 "no history yet" "$history" valves
has "$tmp/err" "$XDG_DATA_HOME/valve-console/history.sqlite" "the missing history is named"
[ ! -e "$XDG_DATA_HOME/valve-console/history.sqlite" ] && pass "a listing creates no history" || fail "a listing created the history"

db=$XDG_DATA_HOME/valve-console/history.sqlite
status 0 "import two run folders" "$history" import "$tmp/run1" "$tmp/run2" --tag FV-101 --operator '=cmd|calc'
[ "$(stat -c %a "$db")" = 600 ] && pass "the history is 0600" || fail "the history is $(stat -c %a "$db")"
status 0 "the same folder again" "$history" import "$tmp/run1" --tag FV-101
has "$tmp/out" "stored already" "a run is stored once"
status 1 "a folder without a summary" "$history" import "$tmp" --tag FV-101
has "$tmp/err" "$tmp/summary.json" "the missing summary is named"
status 1 "a run without a tag" "$history" import "$tmp/run1"
has "$tmp/err" "--tag" "a run without a tag asks for --tag"
mkdir "$tmp/going"
sed -E 's/"outcome": "[^"]*"/"outcome": "in_progress"/; s/"run_id": "[^"]*"/"run_id": "0a1b2c3d-0000-4000-8000-000000000001"/' \
  "$tmp/run1/summary.json" >"$tmp/going/summary.json"
status 1 "a run still in progress" "$history" import "$tmp/going" --tag FV-101
has "$tmp/err" "still in progress" "a run still in progress is not filed"

status 0 "runs" "$history" runs FV-101
[ "$(grep -c completed "$tmp/out")" -eq 2 ] && pass "two runs listed" || fail "runs: $(cat "$tmp/out")"
"$history" --json runs FV-101 >"$tmp/runs.json"
first=$(sed -nE 's/.*"run_id": "([^"]+)".*/\1/p' "$tmp/runs.json" | head -1)
second=$(sed -nE 's/.*"run_id": "([^"]+)".*/\1/p' "$tmp/runs.json" | tail -1)
status 0 "show by the id's first characters" "$history" show "${first:0:8}"
has "$tmp/out" "dead-band search: 0.50 %" "show: the dead-band search"
has "$tmp/out" "=cmd|calc" "show: the operator"

status 0 "trend" "$history" trend FV-101 dead_band_pct
has "$tmp/out" "1.000" "trend: the second run's dead band"
status 0 "an event" "$history" event FV-101 --date 2026-12-20 --what "packing replaced" --by "Zhang Min"
odd="O'Brien; \"调节阀\" \$(x) --"
status 0 "an event with quotes, semicolons and Chinese" "$history" event FV-101 --date 2026-12-21 --what "$odd"
status 0 "its trend" "$history" trend FV-101 dead_band_pct
has "$tmp/out" "** $odd" "the event's text kept exactly"
status 0 "trend --json --plot" "$history" --json trend FV-101 dead_band_pct --plot "$tmp/trend.png"
has "$tmp/out" '"event": "packing replaced (Zhang Min)"' "trend: the event marked"
[ "$(head -c 8 "$tmp/trend.png" | od -An -c | tr -d ' ')" = '211PNG\r\n032\n' ] && pass "the chart is a PNG" \
  || fail "the chart is not a PNG"
ln -s "$tmp/elsewhere" "$tmp/link.png"
status 2 "a chart onto a link" "$history" trend FV-101 dead_band_pct --plot "$tmp/link.png"
[ ! -e "$tmp/elsewhere" ] && pass "nothing written through the link" || fail "written through the link"

status 0 "move" "$history" move "$second" FV-102 --why "tag mistyped" --by ann
status 0 "invalidate" "$history" invalidate "$second" --why "air supply was off" --by bob
status 1 "invalidate twice" "$history" invalidate "$second" --why again
status 0 "show the corrected run" "$history" show "$second"
has "$tmp/out" "moved from FV-101 to FV-102 by ann: tag mistyped" "show: the move with who and why"
has "$tmp/out" "marked invalid by bob: air supply was off" "show: the invalidation with who and why"
status 0 "trend of FV-102" "$history" trend FV-102 dead_band_pct
grep -q "$second" "$tmp/out" && fail "an invalid run in the trend" || pass "the invalid run is left out"

status 0 "export the bundle" "$history" export --bundle "$tmp/one.bundle"
status 0 "import it elsewhere" "$history" --db "$tmp/other.sqlite" import --bundle "$tmp/one.bundle"
status 0 "export it again" "$history" --db "$tmp/other.sqlite" export --bundle "$tmp/two.bundle"
cmp -s "$tmp/one.bundle" "$tmp/two.bundle" && pass "the bundle round trip is exact" || fail "the bundles differ"
status 0 "the CSV" "$history" export FV-101 --csv "$tmp/fv101.csv"
has "$tmp/fv101.csv" "'=cmd|calc" "CSV: a formula is neutralised"
grep -q ',=cmd' "$tmp/fv101.csv" && fail "CSV: a formula left as it is" || pass "CSV: no cell starts with ="
status 0 "the JSON export" "$history" export FV-101 --json "$tmp/fv101.json"
has "$tmp/fv101.json" '"dead_band_pct": 0.5' "JSON export: the figures by their keys"
status 2 "export without a file" "$history" export FV-101

status 0 "check" "$history" check
has "$tmp/out" "integrity: ok" "check: ok"
printf 'tag;run\nFV-101;1\n' >"$tmp/notes.sqlite"
cp "$tmp/notes.sqlite" "$tmp/notes.copy"
status 1 "a file that is not a history" "$history" --db "$tmp/notes.sqlite" valves
has "$tmp/err" "$tmp/notes.sqlite is not a valve history" "the foreign file is named"
cmp -s "$tmp/notes.sqlite" "$tmp/notes.copy" && pass "the foreign file is untouched" || fail "the foreign file changed"
VALVE_HISTORY_DB=$tmp/other.sqlite "$history" valves >"$tmp/out" 2>&1
has "$tmp/out" "FV-102" "VALVE_HISTORY_DB names the history"

# An address other than PostgreSQL's given as the history is refused in
# words by both programs that take --db, before anything is made or moved:
# no folders named after it. So is a password in a PostgreSQL address, and
# it is never printed.
mkdir "$tmp/cwd"
cd "$tmp/cwd" || exit 1
address='mysql:///history?host=/run/db'
refused="is not supported; a PostgreSQL address (postgresql://..., service=NAME) or a path to a SQLite file is"
status 2 "import into an address" "$history" --db "$address" import "$tmp/run1" --tag FV-101
has "$tmp/err" "$address: a history at an address (mysql://) $refused" "import: the address refused in words"
status 2 "an address in VALVE_HISTORY_DB" env VALVE_HISTORY_DB=sqlite:///h.sqlite "$history" valves
has "$tmp/err" "(sqlite://) $refused" "VALVE_HISTORY_DB: the address refused in words"
status 2 "a step test filed at an address" "$steptest" --device "$tmp/no-such-device" --steps +2 --tag FV-101 \
  --db "$address"
has "$tmp/err" "$address: a history at an address (mysql://) $refused" \
  "positioner-steptest: the address refused in words before the line is opened"
for secret in 'postgresql://ann:Pa55word@db.site/history' 'host=db.site dbname=history password=Pa55word'; do
  status 2 "a password in the address: $secret" "$history" --db "$secret" valves
  has "$tmp/err" "a password does not belong in the history's address" "the password refused"
  ! grep -q Pa55word "$tmp/err" "$tmp/out" && pass "the password not printed" || fail "printed: $(cat "$tmp/err")"
  status 2 "a step test with a password in the address" "$steptest" --device "$tmp/no-such-device" --steps +2 \
    --tag FV-101 --db "$secret"
  ! grep -q Pa55word "$tmp/err" "$tmp/out" && pass "the password not printed" || fail "printed: $(cat "$tmp/err")"
done
[ -z "$(ls -A "$tmp/cwd")" ] && pass "no folder made after an address" || fail "made: $(ls -A "$tmp/cwd")"
cd "$tmp" || exit 1

# The comparison's baseline: the last completed as-found run with a measured
# step, never an as-found run that failed with no steps (no station answering).
start_sim() {
  "$sim" --pty --rate 0 --position 500 "$@" >"$tmp/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do grep -q '^pty ' "$tmp/sim.out" && break; sleep 0.1; done
  pty=$(sed -n 's/^pty //p' "$tmp/sim.out")
}
stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}
base=$tmp/base.sqlite
failed_as_found() {
  start_sim --address 9
  status 3 "an as-found run no station answers" "$steptest" --device "$pty" --steps +2,-2 --settle 300 \
    --tag FV-300 --label as-found --db "$base" --lost-after 500
  stop_sim
}
failed_as_found
runs_folder=$XDG_DATA_HOME/valve-console/runs
[ "$(stat -c %a "$runs_folder")" = 700 ] && pass "the runs folder made by the step test is 0700" \
  || fail "the runs folder is $(stat -c %a "$runs_folder")"
status 2 "--compare-run as-found with only a failed as-found run" "$steptest" --device "$tmp/no-such-device" \
  --steps +2 --tag FV-300 --compare-run as-found --db "$base"
has "$tmp/err" "FV-300 has no completed as-found run with a measured step or ramp to compare with in $base" \
  "no baseline: said plainly before the line is opened"
has "$tmp/err" "ended line_failed" "no baseline: the failed run passed over is said"
start_sim
status 0 "a completed as-found run" "$steptest" --device "$pty" --steps +2,-2 --settle 300 --tag FV-300 \
  --label as-found --db "$base"
stop_sim
good=$(sed -nE 's/^saved: run ([0-9a-f-]+) of FV-300.*/\1/p' "$tmp/out")
[ -n "$good" ] && pass "the completed run is filed" || fail "no run id in $(cat "$tmp/out")"
failed_as_found
start_sim
status 0 "as left against the as-found run" "$steptest" --device "$pty" --steps +2,-2 --settle 300 --tag FV-300 \
  --label as-left --compare-run as-found --db "$base"
stop_sim
has "$tmp/out" "compared with run $good" "the baseline is the completed as-found run, not the later failed one"

# The bash completion: commands, options, figures.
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
# The same commands on a PostgreSQL server (the test's own database on the
# server the test was given): nothing until migrate makes the schema, then
# run folders and a bundle brought in, each run stored once.
pg=${VALVE_TEST_PG:-${VALVE_TEST_PG_FIXTURE:-}}
if [ -z "$pg" ]; then
  echo "skipped: no PostgreSQL server was given (VALVE_TEST_PG, or the ctest fixture history_pg)"
else
  pguser=${PGUSER:-valve}
  dbname="history_program_$$_$RANDOM"
  psql -X -q -h "$pg" -U "$pguser" -d postgres -c "CREATE DATABASE $dbname" || fail "CREATE DATABASE $dbname"
  server="host=$pg dbname=$dbname user=$pguser"
  status 1 "a server without the schema" "$history" --db "$server" valves
  has "$tmp/err" "$server holds no valve history yet: whoever administers the database creates it with positioner-history migrate --db '$server'" \
    "the server's missing schema names migrate"
  status 1 "a run filed on a server without the schema" "$history" --db "$server" import "$tmp/run1" --tag FV-101
  status 0 "migrate" "$history" --db "$server" migrate
  has "$tmp/out" "$server: brought to schema version 2" "migrate: the schema made"
  status 0 "migrate again" "$history" --db "$server" migrate
  has "$tmp/out" "schema version 2 already; nothing to do" "migrate again: nothing to do"
  status 0 "import into the server" "$history" --db "$server" import "$tmp/run1" "$tmp/run2" --tag FV-101
  status 0 "import into the server again" "$history" --db "$server" import "$tmp/run1" --tag FV-101
  has "$tmp/out" "was stored already" "a run already on the server is stored once"
  VALVE_HISTORY_DB="postgresql:///$dbname?host=$pg&user=$pguser" "$history" runs FV-101 >"$tmp/out" 2>"$tmp/err"
  [ "$(grep -c '^[0-9a-f]\{8\}' "$tmp/out")" -eq 2 ] && pass "VALVE_HISTORY_DB as a URI: the server's two runs" \
    || fail "runs on the server: $(cat "$tmp/out" "$tmp/err")"
  status 0 "a bundle of a file's history" "$history" --db "$tmp/other.sqlite" export --bundle "$tmp/other.bundle"
  status 0 "the bundle into the server" "$history" --db "$server" import --bundle "$tmp/other.bundle"
  status 0 "the bundle into the server again" "$history" --db "$server" import --bundle "$tmp/other.bundle"
  status 0 "check on the server" "$history" --db "$server" check
  has "$tmp/out" "integrity: ok" "check on the server"
  psql -X -q -h "$pg" -U "$pguser" -d postgres -c "DROP DATABASE $dbname WITH (FORCE)" || fail "DROP DATABASE $dbname"
fi

PATH=$(dirname "$history"):$PATH
[ "$(complete_line positioner-history in)" = "invalidate " ] && pass "completion: a command" \
  || fail "completion: a command: '$(complete_line positioner-history in)'"
[ "$(complete_line positioner-history trend FV-101 t8)" = "t86_ms " ] && pass "completion: a figure" \
  || fail "completion: a figure: '$(complete_line positioner-history trend FV-101 t8)'"
[ "$(complete_line positioner-history runs --bu)" = "--bundle " ] && pass "completion: an option" \
  || fail "completion: an option: '$(complete_line positioner-history runs --bu)'"
[ "$(complete_line positioner-history import --label as-)" = "as-found as-left " ] && pass "completion: a label" \
  || fail "completion: a label: '$(complete_line positioner-history import --label as-)'"

[ "$failures" -eq 0 ]
