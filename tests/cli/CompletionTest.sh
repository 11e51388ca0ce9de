#!/usr/bin/env bash
# The bash completion loads with Debian's bash-completion and completes the
# programs' options and the line options' values:
#
#   tests/cli/CompletionTest.sh COMPLETION_FILE DIR_OF_PROGRAM...
#
# The directories go first on PATH, so that the programs' own --help is read.
set -uo pipefail
completion=$1
shift
for d in "$@"; do PATH=$d:$PATH; done
export PATH

framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "FAIL: $framework is missing (package bash-completion)" >&2
  exit 1
fi

failures=0
# complete WORDS...: what pressing Tab after the last word offers.
complete_line() {
  bash --norc --noprofile -c '
    source "$1" >/dev/null 2>&1
    source "$2" || exit 3
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    registration=$(complete -p "$1") || exit 4
    function=${registration#*-F }
    function=${function%% *}
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$framework" "$completion" "$@"
}
expect() {  # want words -- what the completion must offer (each of want, and nothing else when exact)
  local want=$1
  shift
  local got
  got=$(complete_line "$@" | sort | tr '\n' ' ')
  if [ "$got" = "$want " ]; then
    echo "ok: $* -> $want"
  else
    echo "FAIL: $* -> '$got', want '$want '" >&2
    failures=$((failures + 1))
  fi
}

expect "--parity --position --pressure-low --pty" positioner-sim --p
expect "--start --stay --steps --stopbits" positioner-steptest --st
expect "--version" positioner-steptest --vers
expect "even none odd" positioner-sim --parity ""
expect "14400 19200" positioner-steptest --baud 1
expect "1 2" positioner-sim --stopbits ""
expect "" positioner-sim --rate ""
expect "--port" positioner-steptest --por
expect "" positioner-sim --port  # the simulator has no --port
# Every program that shares these options, the monitor and the window too.
expect "--capture --csv" positioner-monitor --c
expect "--duration" positioner-monitor --du
expect "--force" positioner-monitor --fo
expect "--replay" positioner-monitor --rep
expect "even none odd" positioner-monitor --parity ""
expect "1 2 3 4 5 6 7 8" positioner-monitor --port ""
expect "" positioner-monitor --duration ""
expect "--address" valve-diagnostics --add
expect "14400 19200 2400 4800 9600" valve-diagnostics --baud ""
# The files the monitor writes and reads complete as paths.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/line.cap"
expect "$dir/line.cap" positioner-monitor --replay "$dir/li"
expect "$dir/line.cap" positioner-monitor --capture "$dir/li"
[ "$failures" -eq 0 ]
