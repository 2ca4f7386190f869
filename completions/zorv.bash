# bash completion for zorv
_zorv() {
    local cur prev words cword
    _init_completion || return

    local commands="help info ports config check find sim list thumbs get verify demo"
    local globals="--port --speed --verbose -v --plugin --help -h --version"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --port | --speed | --plugin) ((i++)) ;;
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done

    case "$prev" in
        --port)
            local ports
            ports=$(zorv ports 2>/dev/null | cut -f1)
            COMPREPLY=($(compgen -W "$ports" -- "$cur"))
            [[ $cur == /* ]] && _filedir
            return ;;
        --speed)
            COMPREPLY=($(compgen -W "9600 19200 38400 57600 115200" -- "$cur"))
            return ;;
        --plugin | --log | --link) _filedir; return ;;
        -o | --out | --folder | --swap-stick | --backup) _filedir -d; return ;;
    esac

    local options=""
    case "$command" in
        "") COMPREPLY=($(compgen -W "$commands $globals" -- "$cur")); return ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
        info | ports) options="--json" ;;
        check | list) options="--json -q --quiet" ;;
        find) options="--save" ;;
        config) options="--port --speed --window" ;;
        thumbs) options="-o --out --all -f --force --dry-run -q --quiet --json" ;;
        get) options="-o --out --all -f --force --dry-run --again --backup --name --into --wait -q --quiet --json" ;;
        verify) options="--json -q --quiet"; [[ $cur != -* ]] && { _filedir -d; return; } ;;
        demo) options="-o --out" ;;
        sim) options="--folder --swap-stick --block-size --pace --adapter --fault --random-faults --seed
                      --kinds --log --link" ;;
    esac
    COMPREPLY=($(compgen -W "$options $globals" -- "$cur"))
}
complete -F _zorv zorv
