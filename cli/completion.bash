# bash completion for positioner-sim, positioner-steptest, positioner-monitor and valve-diagnostics  -*- shell-script -*-
# Installed once per program name in /usr/share/bash-completion/completions,
# loaded on first use. The options come from the program's own --help; the
# line options complete their values, paths complete as paths.

_valve_positioner()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --baud)
            COMPREPLY=($(compgen -W '2400 4800 9600 14400 19200' -- "$cur"))
            return
            ;;
        --parity)
            COMPREPLY=($(compgen -W 'none odd even' -- "$cur"))
            return
            ;;
        --stopbits)
            COMPREPLY=($(compgen -W '1 2' -- "$cur"))
            return
            ;;
        --port)
            COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8' -- "$cur"))
            return
            ;;
        --device)
            COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}"))
            return
            ;;
        --stats-file | --limits | --report | --csv | --capture | --replay | --record-line)
            _filedir
            return
            ;;
        --out | --compare)
            _filedir -d
            return
            ;;
        --help | -h | --version)
            return
            ;;
    esac
    # Any other option that takes a value ("  --rate P" in --help): a number
    # or a list, nothing to offer.
    if [[ $prev == --* ]] && "$1" --help 2>/dev/null | grep -qE "^  (-h,)?$prev [A-Z]"; then
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$("$1" --help 2>/dev/null | sed -nE "s/^  (-h,)?(--[a-z][a-z-]*).*/\2/p")' -- "$cur"))
    fi
} &&
    complete -F _valve_positioner positioner-sim positioner-steptest positioner-monitor valve-diagnostics

# ex: filetype=sh
