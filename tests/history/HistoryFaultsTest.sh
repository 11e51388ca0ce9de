#!/usr/bin/env bash
# positioner-history given what a hostile or unlucky user gives it, on run
# folders of the replay fixtures:
#
#   tests/history/HistoryFaultsTest.sh POSITIONER_HISTORY POSITIONER_STEPTEST REPLAY_DIR
#
# Corrections brought by a bundle take effect; impossible figures in a
# folder are refused by their field; a link or an empty file at the
# history's path is left alone; terminal escapes never reach the terminal;
# one tag rule; a stored run imported again says so truly; days that do
# not exist; the exit statuses of exports and imports that cannot be
# done; and, as an ordinary user, a history that cannot be written is
# read without a trace and never called damaged.
set -uo pipefail
history=$1
steptest=$2
replay=$3

tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data
unset VALVE_HISTORY_DB
mkdir -p "$HOME"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
status() {
  local want=$1 what=$2
  shift 2
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ "$got" -eq "$want" ] && pass "$what (exit $got)" || fail "$what: exit $got, want $want: $(cat "$tmp/err")"
}
has() { grep -qF -- "$2" "$1" && pass "$3" || fail "$3: '$2' not in $(cat "$1")"; }
hasnt() { grep -qF -- "$2" "$1" && fail "$3: '$2' in $(cat "$1")" || pass "$3"; }
no_escape() {
  if grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$tmp/out" "$tmp/err"; then fail "$1: a control character was printed"
  else pass "$1: no control character printed"; fi
}

# Run folders of their own: each fixture's summary with a run id.
folder() {  # folder NAME FIXTURE RUN-ID
  mkdir -p "$tmp/$1"
  sed -E "0,/\{/s//{\"run_id\": \"$3\", /" "$replay/$2/summary.json" >"$tmp/$1/summary.json"
  cp "$replay/$2/samples.csv" "$tmp/$1/samples.csv"
}
folder a plain 0a000000-0000-4000-8000-00000000000a
folder b plain 0b000000-0000-4000-8000-00000000000b
folder c deadband 0c000000-0000-4000-8000-00000000000c
sed -i -E 's/"started": "[^"]*"/"started": "2027-01-15 10:00:00 +0800"/' "$tmp/b/summary.json"
a=0a000000-0000-4000-8000-00000000000a
b=0b000000-0000-4000-8000-00000000000b

# Corrections that travel with a bundle take effect where it is imported.
A=$tmp/A.sqlite C=$tmp/C.sqlite
status 0 "A imports two runs" "$history" --db "$A" import "$tmp/a" "$tmp/b" --tag FV-101
status 0 "A exports" "$history" --db "$A" export --bundle "$tmp/first.bundle"
status 0 "C imports A's bundle" "$history" --db "$C" import --bundle "$tmp/first.bundle"
status 0 "A invalidates a run" "$history" --db "$A" invalidate "$a" --why "air off" --by bob
status 0 "A moves the other" "$history" --db "$A" move "$b" FV-302 --why mistyped --by ann
status 0 "A exports again" "$history" --db "$A" export --bundle "$tmp/second.bundle"
status 0 "C imports it" "$history" --db "$C" import --bundle "$tmp/second.bundle"
has "$tmp/out" "2 correction(s)" "C: two corrections brought"
status 0 "C's valves" "$history" --db "$C" --json valves
tr -d ' \n' <"$tmp/out" >"$tmp/valves.json"
has "$tmp/valves.json" '"invalid_runs":1,"notes":"","runs":1,"site":"","tag":"FV-101"' "C: FV-101 has one run, invalid"
has "$tmp/valves.json" '"invalid_runs":0,"notes":"","runs":1,"site":"","tag":"FV-302"' "C: the moved run is FV-302's"
status 0 "C's trend of FV-101" "$history" --db "$C" trend FV-101 t86_ms
hasnt "$tmp/out" "$a" "C: the invalid run is left out of the trend"
status 0 "C's check" "$history" --db "$C" check
has "$tmp/out" "integrity: ok" "C: check ok"
[ "$(stat -c %a "$tmp/second.bundle")" = 600 ] && pass "the bundle is 0600" || fail "the bundle is $(stat -c %a "$tmp/second.bundle")"

# A folder with a figure a run cannot have: refused by its field, nothing stored.
for bad in 's/"t86_ms": 244.4/"t86_ms": -5/' 's/"t63_ms": 141.2/"t63_ms": 1e308/'; do
  rm -rf "$tmp/bad"
  folder bad plain 0d000000-0000-4000-8000-00000000000d
  sed -i -E "$bad" "$tmp/bad/summary.json"
  status 1 "a folder with $bad" "$history" --db "$tmp/D.sqlite" import "$tmp/bad" --tag FV-101
done
has "$tmp/err" "step 1 t63_ms: 1e+308" "the refusal names the step and the figure"
[ ! -e "$tmp/D.sqlite" ] && pass "a failed import into a missing history leaves none" || fail "an empty history was left"

# A link or an empty file at the history's path is left as it is.
: >"$tmp/elsewhere"
ln -s "$tmp/elsewhere" "$tmp/link.sqlite"
status 1 "a link to an empty file" "$history" --db "$tmp/link.sqlite" import "$tmp/a" --tag FV-101
has "$tmp/err" "is a symbolic link" "the link is named"
[ ! -s "$tmp/elsewhere" ] && pass "nothing written through the link" || fail "written through the link"
ln -s "$A" "$tmp/link2.sqlite"
status 1 "a link to another history" "$history" --db "$tmp/link2.sqlite" valves
: >"$tmp/empty.sqlite"
chmod 644 "$tmp/empty.sqlite"
status 1 "an empty file" "$history" --db "$tmp/empty.sqlite" import "$tmp/a" --tag FV-101
has "$tmp/err" "is an empty file, not a valve history" "the empty file is named"
[ ! -s "$tmp/empty.sqlite" ] && [ "$(stat -c %a "$tmp/empty.sqlite")" = 644 ] && pass "the empty file is left as it is" \
  || fail "the empty file became $(stat -c '%s bytes %a' "$tmp/empty.sqlite")"

# Terminal escapes: a run id that carries one is refused; nothing printed carries one.
folder esc plain abESCcd
sed -i 's/abESCcd/ab\\u001b]0;owned\\u0007cd/' "$tmp/esc/summary.json"
status 1 "a run id with an escape" "$history" --db "$tmp/E.sqlite" import "$tmp/esc" --tag FV-101
no_escape "import of a run id with an escape"
has "$tmp/err" "is not a run id" "the run id is refused"
status 2 "a tag with a newline and an escape" "$history" --db "$A" import "$tmp/c" --tag $'FV\n9\e[2J'
no_escape "the refused tag"
has "$tmp/err" "control character" "the tag's fault is said"
status 2 "a tag of 201 characters" "$history" --db "$A" runs "$(printf 'x%.0s' $(seq 1 201))"
has "$tmp/err" "201 characters, at most 200" "the tag's length is said"
status 2 "positioner-steptest: a tag with an escape" "$steptest" --device "$tmp/no-such-device" --steps +2 \
  --tag $'FV\n9\e[2J' --out "$tmp/never"
no_escape "positioner-steptest's refused tag"
status 2 "positioner-steptest: a 10 kB tag" "$steptest" --device "$tmp/no-such-device" --steps +2 \
  --tag "$(head -c 10240 /dev/zero | tr '\0' x)"
[ "$(wc -c <"$tmp/err")" -lt 400 ] && pass "the refusal is one short line" || fail "the refusal is $(wc -c <"$tmp/err") bytes"
has "$tmp/err" "at most 200" "the 10 kB tag is refused by its length"

# A damaged history is found before the valve moves.
printf 'SQLite format 3\0garbage%.0s' $(seq 1 300) >"$tmp/damaged.sqlite"
status 2 "positioner-steptest: a damaged history" "$steptest" --device "$tmp/no-such-device" --steps +2 \
  --tag FV-101 --db "$tmp/damaged.sqlite"
has "$tmp/err" "$tmp/damaged.sqlite" "the damaged history is named before the line is opened"
hasnt "$tmp/err" "no-such-device" "the line was not opened"

# A stored run imported again with another tag and label: said truly.
status 0 "a stored run again, another tag and label" "$history" --db "$A" import "$tmp/c" --tag FV-101
status 0 "the same run under FV-999 as found" "$history" --db "$A" import "$tmp/c" --tag FV-999 --label as-found
has "$tmp/out" "was stored already, as FV-101's routine run" "said as it is stored"
has "$tmp/out" "--tag FV-999 --label as-found not applied" "what was not applied is said"
hasnt "$tmp/out" "of FV-999" "never said to be FV-999's"

# Days that do not exist; exports and imports that cannot be done.
status 2 "an event on 2026-02-31" "$history" --db "$A" event FV-101 --date 2026-02-31 --what repacked
status 1 "export into a missing folder" "$history" --db "$A" export --bundle "$tmp/no/such/folder.bundle"
status 1 "import --bundle of a folder" "$history" --db "$A" import --bundle "$tmp/a"
has "$tmp/err" "is a folder, not a bundle" "a folder given as a bundle is said"
status 0 "the CSV" "$history" --db "$A" export FV-101 --csv "$tmp/fv101.csv"
[ "$(stat -c %a "$tmp/fv101.csv")" = 600 ] && pass "the CSV is 0600" || fail "the CSV is $(stat -c %a "$tmp/fv101.csv")"

# As an ordinary user only: root ignores modes.
if [ "$(id -u)" -eq 0 ]; then
  echo "skipped: a history that cannot be written (root ignores modes; run again as an ordinary user)"
else
  ro=$tmp/ro
  mkdir "$ro"
  cp "$A" "$ro/h.sqlite"
  chmod 400 "$ro/h.sqlite"
  status 0 "a 0400 history is read" "$history" --db "$ro/h.sqlite" runs FV-101
  [ ! -e "$ro/h.sqlite-shm" ] && [ ! -e "$ro/h.sqlite-wal" ] && pass "nothing left beside a 0400 history" \
    || fail "left beside it: $(ls "$ro")"
  status 1 "a save into a 0400 history" "$history" --db "$ro/h.sqlite" event FV-101 --date 2026-03-01 --what x
  has "$tmp/err" "cannot be written" "the 0400 history is said not to be writable"
  hasnt "$tmp/err" "damaged" "the 0400 history is not called damaged"
  chmod 600 "$ro/h.sqlite"
  status 0 "after chmod 600 a save works" "$history" --db "$ro/h.sqlite" event FV-101 --date 2026-03-01 --what x
  chmod 500 "$ro"
  for command in valves "runs FV-101" check; do
    # shellcheck disable=SC2086
    status 0 "$command in a 0500 folder" "$history" --db "$ro/h.sqlite" $command
    hasnt "$tmp/err" "damaged" "$command in a 0500 folder: not called damaged"
  done
  status 0 "export from a 0500 folder" "$history" --db "$ro/h.sqlite" export --bundle "$tmp/rescued.bundle"
  [ -s "$tmp/rescued.bundle" ] && pass "the history in a 0500 folder is exported" || fail "nothing exported"
  status 1 "a save in a 0500 folder" "$history" --db "$ro/h.sqlite" event FV-101 --date 2026-03-02 --what y
  has "$tmp/err" "cannot be written (its folder" "the folder is said not to be writable"
  hasnt "$tmp/err" "damaged" "a save in a 0500 folder: not called damaged"
  status 2 "positioner-steptest: an unwritable history" "$steptest" --device "$tmp/no-such-device" --steps +2 \
    --tag FV-101 --db "$ro/h.sqlite"
  has "$tmp/err" "cannot be written" "positioner-steptest says so before the line is opened"
  chmod 700 "$ro"
fi

[ "$failures" -eq 0 ]
