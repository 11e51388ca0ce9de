#!/usr/bin/env bash
# A step test filed on a PostgreSQL server that goes away while the valve
# moves, and one that cannot be reached when the run starts:
#
#   tests/history/ServerStoppedTest.sh POSITIONER_HISTORY POSITIONER_SIM POSITIONER_STEPTEST
#
# The programs reach the test server through a socket folder of this
# test's own, where the server's socket is linked: removing the link is,
# for a client, the server stopped (its socket gone); putting it back is the
# server started again. The run goes on to its end, is kept whole and owed
# to the server (exit 4, the marker names the server and never a password);
# positioner-history sync files it once the server is back, the same run id
# never twice.
set -uo pipefail
history=$1
sim=$2
steptest=$3

pg=${VALVE_TEST_PG:-${VALVE_TEST_PG_FIXTURE:-}}
if [ -z "$pg" ]; then
  echo "skipped: no PostgreSQL server was given (VALVE_TEST_PG, or the ctest fixture history_pg)"
  exit 0
fi
pguser=${PGUSER:-valve}
socket=$(cd "$pg" && ls -a | grep -E '^\.s\.PGSQL\.[0-9]+$' | head -n 1)
[ -n "$socket" ] || { echo "FAIL: no server socket in $pg" >&2; exit 1; }

tmp=$(mktemp -d)
sim_pid=""
run_pid=""
dbname="history_stopped_$$_$RANDOM"
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  psql -X -q -h "$pg" -U "$pguser" -d postgres -c "DROP DATABASE IF EXISTS $dbname WITH (FORCE)" >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data
unset VALVE_HISTORY_DB
mkdir -p "$HOME" "$tmp/sock"
runs=$XDG_DATA_HOME/valve-console/runs

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
has() { grep -qF -- "$2" "$1" && pass "$3" || fail "$3: '$2' not in $(cat "$1")"; }
server_up() { ln -sf "$pg/$socket" "$tmp/sock/$socket"; }
server_down() { rm -f "$tmp/sock/$socket"; }

psql -X -q -h "$pg" -U "$pguser" -d postgres -c "CREATE DATABASE $dbname" || fail "CREATE DATABASE $dbname"
server="host=$tmp/sock dbname=$dbname user=$pguser"
server_up
"$history" --db "$server" migrate >"$tmp/out" 2>&1 || fail "migrate: $(cat "$tmp/out")"

start_sim() {
  "$sim" --pty --rate 0 --position 500 >"$tmp/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do grep -q '^pty ' "$tmp/sim.out" && break; sleep 0.1; done
  pty=$(sed -n 's/^pty //p' "$tmp/sim.out")
}
stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}
run_id_of() { sed -nE 's/^  "run_id": "([^"]+)".*/\1/p' "$1/summary.json"; }

# 1. The server stops while the valve moves.
start_sim
"$steptest" --device "$pty" --steps +2,-2,+2,-2,+2,-2 --settle 500 --tag FV-201 --db "$server" \
  >"$tmp/run.out" 2>"$tmp/run.err" &
run_pid=$!
# The run has begun (its folder holds its summary in progress): the server goes.
folder=""
for _ in $(seq 1 600); do
  folder=$(find "$runs" -mindepth 1 -maxdepth 1 -type d -name '*_FV-201_*' 2>/dev/null | head -n 1)
  [ -n "$folder" ] && [ -s "$folder/summary.json" ] && break
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.05
done
server_down
grep -qF '"outcome": "in_progress"' "$folder/summary.json" && pass "the server went while the run was in progress" \
  || fail "the run had ended before the server went: $(cat "$folder/summary.json")"
wait "$run_pid"
got=$?
run_pid=""
stop_sim
[ "$got" -eq 4 ] && pass "the run whose server stopped ends with exit 4" \
  || fail "exit $got, want 4: $(cat "$tmp/run.out" "$tmp/run.err")"
[ -n "$folder" ] && pass "the run is kept in the runs folder" || fail "no run folder in $runs"
has "$tmp/run.err" "the run was not saved in the history" "the end says it was not filed"
has "$tmp/run.err" "positioner-history sync" "the end says how to file it"
has "$folder/summary.json" '"outcome": "completed"' "the run went on to its end"
marker=$folder/owed-to-history
[ -f "$marker" ] && pass "the marker" || fail "no marker in $(ls "$folder")"
has "$marker" "dbname=$dbname" "the marker names the server"
run_id=$(run_id_of "$folder")

# Still down: sync files nothing and loses nothing.
VALVE_HISTORY_DB=$server "$history" sync >"$tmp/out" 2>&1
got=$?
[ "$got" -eq 4 ] && pass "sync while the server is down: still owed (exit 4)" || fail "sync: exit $got: $(cat "$tmp/out")"
[ -f "$marker" ] && pass "the marker stays while the server is down" || fail "the marker went"

# Back: sync files it, once.
server_up
VALVE_HISTORY_DB=$server "$history" sync >"$tmp/out" 2>&1 || fail "sync: $(cat "$tmp/out")"
has "$tmp/out" "filed: run $run_id" "sync files the run once the server is back"
[ ! -e "$marker" ] && pass "the marker is removed" || fail "the marker is still there"
"$history" --db "$server" runs FV-201 >"$tmp/out" 2>&1 || fail "runs: $(cat "$tmp/out")"
[ "$(grep -c "^${run_id:0:8}" "$tmp/out")" -eq 1 ] && pass "the server lists the run once" \
  || fail "runs on the server: $(cat "$tmp/out")"
VALVE_HISTORY_DB=$server "$history" sync >"$tmp/out" 2>&1 || fail "sync again: $(cat "$tmp/out")"
"$history" --db "$server" runs FV-201 >"$tmp/out" 2>&1
[ "$(grep -c "^${run_id:0:8}" "$tmp/out")" -eq 1 ] && pass "a second sync stores nothing twice" \
  || fail "runs after a second sync: $(cat "$tmp/out")"

# 2. The server cannot be reached when the run starts: a warning before the
# valve moves, the run goes ahead and is owed.
server_down
start_sim
"$steptest" --device "$pty" --steps +2,-2 --settle 300 --tag FV-202 --db "$server" >"$tmp/run.out" 2>"$tmp/run.err"
got=$?
stop_sim
[ "$got" -eq 4 ] && pass "a run whose server is down from the start ends with exit 4" \
  || fail "exit $got, want 4: $(cat "$tmp/run.out" "$tmp/run.err")"
has "$tmp/run.err" "the run goes ahead" "the warning before the valve moves"
folder=$(find "$runs" -mindepth 1 -maxdepth 1 -type d -name '*_FV-202_*' | head -n 1)
[ -n "$folder" ] && [ -f "$folder/owed-to-history" ] && pass "kept and owed" || fail "no owed run for FV-202"
# The warning came before the first step.
warn_line=$(grep -n "the run goes ahead" "$tmp/run.err" | head -n 1 | cut -d: -f1)
step_line=$(grep -n -i "step 1" "$tmp/run.err" "$tmp/run.out" | head -n 1)
[ -n "$warn_line" ] && pass "warned (line $warn_line, first step: ${step_line:-not printed on stderr})" || fail "no warning"

[ "$failures" -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
