# bash completion for positioner-history  -*- shell-script -*-
# Installed as /usr/share/bash-completion/completions/positioner-history,
# loaded on first use. The commands first, then the options from the
# program's own --help; the files and folders complete as paths, the
# figures of trend by their summary keys.

_positioner_history()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --db | --bundle | --csv | --plot)
            _filedir
            return
            ;;
        --runs)
            _filedir -d
            return
            ;;
        --label)
            COMPREPLY=($(compgen -W 'as-found as-left routine' -- "$cur"))
            return
            ;;
        --help | -h | --version)
            return
            ;;
    esac
    if [[ $prev == --* ]] && "$1" --help 2>/dev/null | grep -qE "^  (-h,)?$prev [A-Z]"; then
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$("$1" --help 2>/dev/null | sed -nE "s/^  (-h,)?(--[a-z][a-z-]*).*/\2/p")' -- "$cur"))
        return
    fi
    # The command: the first word that is not an option or an option's value.
    local i command="" position=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --db | --tag | --label | --operator | --description | --site | --unit | --notes | --step | --point | \
                --plot | --date | --what | --note | --why | --by | --bundle | --csv | --runs)
                ((i++))
                ;;
            -*) ;;
            *)
                [ -z "$command" ] && command=${words[i]}
                ((position++))
                ;;
        esac
    done
    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W 'valves valve runs show trend event move invalidate export import check sync migrate' -- "$cur"))
        return
    fi
    case $command in
        trend)
            if [ "$position" -eq 2 ]; then
                COMPREPLY=($(compgen -W 'dead_time_ms t63_ms t86_ms t98_ms overshoot_pct travel_gain settling_ms
                    dead_band_pct hysteresis_dead_band_pct ramp.dead_band_pct linearity_pct ramp.travel_gain
                    resolution_pct' -- "$cur"))
            fi
            ;;
        import)
            _filedir -d
            ;;
    esac
} &&
    complete -F _positioner_history positioner-history

# ex: filetype=sh
